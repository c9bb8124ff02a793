// Host names of callers, found by reverse look-up without ever holding the
// daemon: the hosts file answers at once; otherwise a look-up runs in the
// background (resolver.h), its result, a name or none, is kept for a
// minute, and one that takes longer than LOOKUP_LIMIT_MS counts as none.
// Look-ups under way are bounded in all and for each source network, so
// that nameless callers cannot take every slot.
#pragma once

#include <cstdint>
#include <string>

constexpr long NAME_KEEP_MS = 60 * 1000;
constexpr long LOOKUP_LIMIT_MS = 3000;
constexpr std::size_t MAX_LOOKUPS = 256;          // look-ups under way at once
constexpr std::size_t MAX_LOOKUPS_PER_NET = 16;   // of them, from one network
constexpr std::size_t MAX_NAMES = 4096;           // results kept; the oldest give way

enum name_state { NAME_FOUND, NAME_NONE, NAME_PENDING, NAME_BUSY };

// The name of `addr` (network order). NAME_PENDING: a look-up is under way
// (started now if need be); `name_ready` is called when it ends. NAME_BUSY:
// no look-up could start, as MAX_LOOKUPS are under way, or
// MAX_LOOKUPS_PER_NET from the address's network; nothing is kept.
name_state caller_name(std::uint32_t addr, std::string* name);

// The network a source address counts against: its /24.
std::uint32_t source_network(std::uint32_t addr);
// Look-ups under way, in all and from the network of `addr`.
std::size_t lookups_under_way();
std::size_t lookups_from_network(std::uint32_t addr);
// Results kept.
std::size_t names_kept();

// The look-up back end reports the end of a look-up: `name` null for none.
void name_found(std::uint32_t addr, const char* name);

// Ends look-ups that have taken too long; returns the milliseconds until
// the next one would, or -1 when none is under way.
int expire_lookups();

// Forgets every result and every look-up (tests).
void clear_names();

// Who is told that a pending look-up has ended. The look-ups themselves
// start through seams.start_lookup and are timed by seams.now() (seams.h).
extern void (*name_ready)(std::uint32_t addr);
