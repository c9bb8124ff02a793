// How often a person may be rung: at most once in RING_GAP_MS for calls
// from one host, and RING_BUDGET times in RING_PERIOD_MS from all hosts
// together. A caller's name and pid play no part, so a new one per
// datagram gains nothing; a talk client that re-announces every 30
// seconds is never held back. Each hold-back is logged once per interval.
// A call held back gets the answer of the latest ring that holds it back:
// SUCCESS when that one reached the person, else what it got (FAILED when
// no terminal took it), so a ring that failed is never made a success.
#pragma once

#include <cstdint>

constexpr std::int64_t RING_GAP_MS = 10 * 1000;
constexpr std::int64_t RING_PERIOD_MS = 60 * 1000;
constexpr int RING_BUDGET = 6;
// (host, callee) pairs and callees remembered at once; when every one is
// recent, a ring for one more is held back.
constexpr std::size_t RING_KEYS_MAX = 4096;

// Whether `callee` (a 12-byte name field) may be rung now for a call from
// `host` (network order); counts the ring when it may, else sets *answer
// to the answer the held-back call gets. Timed by seams.now().ms.
bool ring_allowed(std::uint32_t host, const char* callee, int* answer);

// Records the answer of the ring ring_allowed just let through.
void ring_answered(std::uint32_t host, const char* callee, int answer);

// Forgets every ring (tests).
void clear_ring_limits();
