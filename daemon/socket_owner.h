// Who owns the TCP port that a connection to this host would reach, as
// the kernel tells it (sock_diag netlink): an auto-invitation is used only
// when its port belongs to the user it names.
#pragma once

#include <sys/types.h>

#include <cstdint>

// The owner of every listening TCP socket (IPv4, and IPv6 with a wildcard
// or IPv4-mapped address) that would take a connection to `host`:`port`
// (both in network order). False when none listens there, when their
// owners differ, or when the kernel cannot be asked.
bool listening_owner(std::uint32_t host, std::uint16_t port, uid_t* owner);

// Whether a connection to `host`:`port` (network order) stays on this
// host (seams.own_address) and reaches a listening socket of `user` (a
// 12-byte name field) only. The reason why not, for a log line, in *why.
bool port_of_user(std::uint32_t host, std::uint16_t port, const char* user, const char** why);
