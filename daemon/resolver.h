// Reverse look-ups through c-ares, run from the daemon's own loop: the
// loop waits on resolver_poll_fds() besides its socket and hands what is
// ready to resolver_process().
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>

// The first name of `addr` (network order) in the hosts file
// (seams.hosts_file), which is read again whenever it changes.
bool hosts_file_name(std::uint32_t addr, std::string* name);

// Sets up the resolver; false (with errno-like text in *why) on failure.
bool open_resolver(const char** why);

// Starts the look-up of `addr` (network order); its end goes to name_found.
void start_reverse_lookup(std::uint32_t addr);

// The resolver's sockets as poll entries; returns how many (at most `max`).
int resolver_poll_fds(pollfd* fds, int max);

// Lets the resolver read and write what `fds` (from resolver_poll_fds, after
// poll) report, and handle its time-outs.
void resolver_process(const pollfd* fds, int count);

// Milliseconds until the resolver needs resolver_process for a time-out;
// -1 when it waits for nothing.
int resolver_timeout_ms();
