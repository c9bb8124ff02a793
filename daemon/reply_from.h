// Answers leave from the address their request was sent to. On a host with
// several addresses, a socket bound to all of them would otherwise answer
// from whichever one the route picks, and a client that checks where its
// answer comes from (the standard talk does) never takes it.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

// recvfrom() that also notes the local IPv4 address the datagram was sent
// to, for the sender.
ssize_t receive_noting_arrival(int sock, void* buf, std::size_t len, sockaddr* from,
                               socklen_t* from_len);
// sendto() from the address that `to` last sent to (as noted above), or
// from the route's choice when none is known.
ssize_t send_from_arrival(int sock, const void* buf, std::size_t len, const sockaddr* to,
                          socklen_t to_len);
// Forgets every noted address (tests).
void clear_arrivals();
