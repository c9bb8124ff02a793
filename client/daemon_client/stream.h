// Peer streams: listening sockets for invited users, outgoing connections,
// the auto-invite port, and host name lookups.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>

#include "client/daemon_client/connector.h"

struct user_record;

extern int auto_fd;
extern sockaddr_in auto_addr;
// Id of the auto-invitation at each local daemon generation (index 1..5).
extern std::uint32_t auto_ids[6];
// Auto-invite callers whose notices may be on their way at once, in all
// and from one address; beyond either bound the oldest of them is dropped,
// so that a stranger holding silent connections never keeps a caller out.
constexpr int AUTOPORT_PENDING_MAX = 16;
constexpr int AUTOPORT_PER_SOURCE = 2;
// Connections taken from the port's queue in one turn of the loop.
constexpr int AUTOPORT_ACCEPTS = 8;

int newsock(user_record* user);
// connect_to's result while the connect goes on in the background; `done`
// is called when it ends (see connector.h). Without `done` the connect is
// waited for in place, up to its time limit.
constexpr int CONNECT_PENDING = -4;
int connect_to(user_record* user, connect_done done = nullptr, std::uint32_t tag = 0, int arg = 0);
// Makes fd, connected by a background connect, the user's stream; the
// descriptor, or -1 (reported, fd closed).
int adopt_stream(user_record* user, int fd);
// Every keystroke goes out at once on a peer stream: no Nagle delay.
void set_interactive(int fd);
// True when fd is a listening socket (a call waiting at its invitation).
bool is_listening(int fd);
void init_autoport();
// Closes the auto-invite port if open and forgets it, as before init_autoport.
void reset_autoport();
void read_autoport(int fd);
// Auto-invite callers whose notices are still on their way (tests).
int autoport_pending();
// A whole auto-invite notice has come: ask, then call the caller back.
void autoport_notice(const unsigned char* pkt);
// What becomes of the caller named by a notice: asked about or called
// back by the peer layer (see wire_client); by default nothing.
extern void (*auto_caller)(const char* name, const char* host);
// Leaves (LEAVE_INVITE) or withdraws (DELETE) the auto-invitation at each
// local daemon generation, highest first, one after the other; `done` gets
// 0 (for DELETE the last answer's code) or -1 when an exchange failed.
void send_auto(int type, std::function<void(int)> done = nullptr);
// Withdraws the auto-invitation (each datagram sent once, no answer
// awaited) and closes the port.
void kill_auto();

// Network byte order; 0xffffffff on failure. Waits for the name servers
// (up to timing.resolve_limit_ms): for start-up, before the loop runs.
std::uint32_t get_host_addr(const char* name);
// The address of host `name` when the answer is at hand (0xffffffff for a
// host that has none); false when it must first be looked up.
bool host_addr_at_hand(const char* name, std::uint32_t* addr);
// new_user's look-up: host_addr_at_hand, or with `wait` get_host_addr.
bool user_host_addr(const char* name, bool wait, std::uint32_t* addr);
// Calls `then` with the address of host `name` (0xffffffff: unknown): at
// once when the answer is at hand, else from the event loop when the
// look-up ends, within about timing.resolve_limit_ms.
void with_host_addr(const char* name, std::function<void(std::uint32_t)> then);
// The name of an address when it is at hand (the hosts file, a kept
// answer), else the dotted address, while the name is asked for.
const char* host_name(std::uint32_t address);
