// Host look-ups that never hold the program for long: each one ends within
// timing.resolve_limit_ms, whatever the name servers do, and what they answered
// (or that they did not) is kept for a short while.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int RESOLVE_MAX_ADDRS = 8;

// The IPv4 addresses of a host name or dotted address, network byte order,
// at most `max`; returns how many (0: unknown, or no answer in time).
int resolve_host(const char* name, std::uint32_t* addrs, int max);
// The name of an address into out; false when it has none (or none came
// in time).
bool resolve_name(std::uint32_t address, char* out, std::size_t size);
// True when `address` belongs to the host `name` that was resolved to
// `known`: that address, another address of the name, or, for a host on
// this machine, any address of this machine.
bool host_has_address(const char* name, std::uint32_t known, std::uint32_t address);
// Forgets every kept answer (tests).
void reset_resolver();
