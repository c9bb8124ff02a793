// Host look-ups: what the hosts file says and what was kept is at hand at
// once; the name servers are asked beside the event loop, each look-up
// ending within timing.resolve_limit_ms whatever they do. Only start-up,
// before the loop runs, waits for them (resolve_host, resolve_hosts). What
// they answered (or that they did not) is kept for a short while.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

constexpr int RESOLVE_MAX_ADDRS = 8;

// The IPv4 addresses of a host name or dotted address, network byte order,
// at most `max`; returns how many (0: unknown, or no answer in time).
// Waits for the name servers: for start-up only.
int resolve_host(const char* name, std::uint32_t* addrs, int max);
// Looks up all `names` at once, waiting up to timing.resolve_limit_ms in
// all; the answers are then at hand (start-up only).
void resolve_hosts(const char* const* names, int count);
// True when `address` belongs to the host `name` that was resolved to
// `known`: that address, another address of the name, or, for a host on
// this machine, any address of this machine. Only answers at hand count;
// with `ask`, a name that is not at hand is looked up beside the loop, so
// that a later question finds it.
bool host_has_address(const char* name, std::uint32_t known, std::uint32_t address,
                      bool ask = true);

// Look-ups beside the event loop, for who cannot wait: the answer comes
// to `done(tag)` from the dispatcher, once, within about
// timing.resolve_limit_ms (a failure or no answer in time too), and is then
// kept like any other.
using lookup_done = void (*)(std::uint32_t tag);
// Starts looking up the name of `address` and returns true; false when
// there is nothing to wait for (the answer is at hand in known_name, or no
// look-up can be made), and `done` is then not called. Look-ups of one
// address share one question.
bool resolve_name_later(std::uint32_t address, lookup_done done, std::uint32_t tag);
// The kept answer for the name of `address`, without asking anybody: true
// when there is one, with the name in `out` (empty when it has none).
bool known_name(std::uint32_t address, char* out, std::size_t size);
// The addresses of `name` when they are at hand (a dotted address, a kept
// answer, the hosts file, or no look-up can be made): how many, 0 for a
// host that has none; -1 when the name servers must first be asked.
int known_host(const char* name, std::uint32_t* addrs, int max);
// Starts looking up the addresses of `name` beside the event loop and
// returns true: `done` is called once, from the dispatcher, within about
// timing.resolve_limit_ms, and known_host then has the answer. False when
// the answer is at hand already (or comes at once, from the hosts file);
// `done` is then not called. Look-ups of one name share one question.
bool resolve_host_later(const char* name, std::function<void()> done);
// Forgets every kept answer (tests).
void reset_resolver();
