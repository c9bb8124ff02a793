// Host names of callers, found by reverse look-up without ever holding the
// daemon: a look-up runs in the background (resolver.h), its result, a name
// or none, is kept for a minute, and one that takes longer than
// LOOKUP_LIMIT_MS counts as none.
#pragma once

#include <cstdint>
#include <string>

constexpr long NAME_KEEP_MS = 60 * 1000;
constexpr long LOOKUP_LIMIT_MS = 3000;
constexpr std::size_t MAX_LOOKUPS = 256;     // look-ups under way at once
constexpr std::size_t MAX_NAMES = 4096;      // results kept

enum name_state { NAME_FOUND, NAME_NONE, NAME_PENDING };

// The name of `addr` (network order). NAME_PENDING: a look-up is under way
// (started now if need be); `name_ready` is called when it ends. When
// MAX_LOOKUPS are under way already, the address counts as nameless.
name_state caller_name(std::uint32_t addr, std::string* name);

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
