// How often a person may be rung: at most once in RING_GAP_MS for calls
// from one host, and RING_BUDGET times in RING_PERIOD_MS from all hosts
// together. A caller's name and pid play no part, so a new one per
// datagram gains nothing; a talk client that re-announces every 30
// seconds is never held back. Each hold-back is logged once per interval.
#pragma once

#include <cstdint>

constexpr std::int64_t RING_GAP_MS = 10 * 1000;
constexpr std::int64_t RING_PERIOD_MS = 60 * 1000;
constexpr int RING_BUDGET = 6;
// (host, callee) pairs and callees remembered at once; when every one is
// recent, a ring for one more is held back.
constexpr std::size_t RING_KEYS_MAX = 4096;

// Whether `callee` (a 12-byte name field) may be rung now for a call from
// `host` (network order); counts the ring when it may. Timed by
// seams.now().ms.
bool ring_allowed(std::uint32_t host, const char* callee);

// Forgets every ring (tests).
void clear_ring_limits();
