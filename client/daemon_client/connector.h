// Outgoing stream connections that never hold the program: the connect is
// started without waiting and, when it is not made at once, completed when
// the socket becomes writable, or given up at its deadline.
#pragma once

#include <netinet/in.h>

#include <cstdint>

// Called when a background connect ends: `result` is the connected
// descriptor, -2 when the connection was refused, -1 when it failed or
// timed out (errno tells which; the socket is closed). `tag` and `arg` are
// the caller's.
using connect_done = void (*)(int result, std::uint32_t tag, int arg);

// Connects the stream socket fd to `to`. Returns 0 when connected, -2 when
// refused, -1 on another failure (errno set), or 1 when the connect goes on
// in the background and `done` will be called; fd then belongs to this
// module until then. The socket is left blocking once connected.
int start_connect(int fd, const sockaddr_in& to, connect_done done, std::uint32_t tag, int arg);
// Background connects not yet ended.
int connects_pending();
// Forgets every background connect (their descriptors are left alone).
void reset_connector();
