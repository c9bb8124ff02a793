/*
 * Keeps the ring counts that ring_allowed checks. One map is keyed by caller host and callee for
 * the per-host gap, and one by callee alone (host 0) for the shared budget. Each record holds up
 * to RING_BUDGET ring times, the answer that ring_answered set for its latest ring, and when a
 * hold-back was last logged. Records idle for RING_PERIOD_MS are pruned only when a map reaches
 * RING_KEYS_MAX.
 */
#include "daemon/ring_limit.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "common/talk_proto.h"
#include "daemon/daemon.h"
#include "daemon/keyed_hash.h"
#include "daemon/seams.h"
#include "daemon/warn_limit.h"

namespace {

struct name_key {
    std::uint32_t host;   // 0 in the records of all hosts together
    char callee[NAME_SIZE];

    bool operator==(const name_key& o) const
    {
        return host == o.host && std::memcmp(callee, o.callee, NAME_SIZE) == 0;
    }
};

struct key_hash {
    std::size_t operator()(const name_key& k) const { return keyed_hash(&k, sizeof k); }
};

// The rings of one callee, for calls from one host (host set) or from all.
struct rings {
    std::int64_t at[RING_BUDGET] = {};   // the latest, in no order
    int count = 0;                       // of `at` in use
    std::int64_t logged = -1;            // the hold-back told last
    int answer = SUCCESS;                // of the latest ring
};

using ring_map = std::unordered_map<name_key, rings, key_hash>;
ring_map by_host;   // (caller's host, callee)
ring_map by_callee;

// Older than any real time, so a record with no rings reads as long idle: now - NEVER is far above
// RING_PERIOD_MS.
constexpr std::int64_t NEVER = -(std::int64_t{1} << 62);

std::int64_t latest(const rings& r)
{
    return r.count ? *std::max_element(r.at, r.at + r.count) : NEVER;
}

// Rings within `span` before now.
int recent(const rings& r, std::int64_t now, std::int64_t span)
{
    return static_cast<int>(std::count_if(r.at, r.at + r.count,
                                          [&](std::int64_t t) { return now - t < span; }));
}

void add_ring(rings& r, std::int64_t now)
{
    // Once full, the oldest time is overwritten, so `at` keeps the latest RING_BUDGET rings. With
    // six stored, a seventh replaces the smallest.
    if (r.count < RING_BUDGET) {
        r.at[r.count++] = now;
        return;
    }
    *std::min_element(r.at, r.at + r.count) = now;
}

void forget_old(ring_map& map, std::int64_t now)
{
    for (auto it = map.begin(); it != map.end();)
        it = now - latest(it->second) >= RING_PERIOD_MS ? map.erase(it) : std::next(it);
}

name_key make_key(std::uint32_t host, const char* callee)
{
    name_key key{host, {}};
    std::memcpy(key.callee, callee, NAME_SIZE);
    return key;
}

// The record of a key; null when the map is full of recent ones.
rings* record(ring_map& map, std::uint32_t host, const char* callee, std::int64_t now)
{
    const name_key key = make_key(host, callee);
    auto it = map.find(key);
    if (it != map.end())
        return &it->second;
    // Pruning runs only when a new key meets a full map, so lookups of known keys stay cheap.
    if (map.size() >= RING_KEYS_MAX)
        forget_old(map, now);
    if (map.size() >= RING_KEYS_MAX)
        return nullptr;
    return &map[key];
}

// Tells a hold-back once per interval of `r`.
void held_back(rings* r, std::uint32_t host, const char* callee, std::int64_t now,
               const char* why)
{
    if (r) {
        // Stays quiet when a hold-back was already logged since the latest counted ring and within
        // RING_PERIOD_MS. With a ring at 1000 and a log at 5000, a call at 30000 is silent and one
        // at 66000 is logged again.
        if (r->logged >= latest(*r) && now - r->logged < RING_PERIOD_MS)
            return;
        r->logged = now;
    }
    request_origin from{};
    from.host = host;
    network_warning(from, "announce: ring of %s for %s held back: %s",
                    safe_text(callee, NAME_SIZE).c_str(), host_text(host).c_str(), why);
}

}  // namespace

bool ring_allowed(std::uint32_t host, const char* callee, int* answer)
{
    const std::int64_t now = seams.now().ms;
    rings* pair = record(by_host, host, callee, now);
    rings* all = record(by_callee, 0, callee, now);
    // With no record to take an answer from, the held-back call is answered SUCCESS.
    if (!pair || !all) {
        held_back(nullptr, host, callee, now, "too many calls to remember");
        *answer = SUCCESS;
        return false;
    }
    // The per-host gap is checked before the shared budget, so a call inside both limits is logged
    // and answered as the gap.
    if (recent(*pair, now, RING_GAP_MS) > 0) {
        held_back(pair, host, callee, now, "rung from there in the last 10 seconds");
        *answer = pair->answer;
        return false;
    }
    if (recent(*all, now, RING_PERIOD_MS) >= RING_BUDGET) {
        held_back(all, host, callee, now, "rung 6 times in the last minute");
        *answer = all->answer;
        return false;
    }
    // Only a ring that was let through is counted. Held-back calls add nothing.
    add_ring(*pair, now);
    add_ring(*all, now);
    return true;
}

void ring_answered(std::uint32_t host, const char* callee, int answer)
{
    const auto note = [&](ring_map& map, std::uint32_t key_host) {
        auto it = map.find(make_key(key_host, callee));
        if (it != map.end())
            it->second.answer = answer;
    };
    note(by_host, host);
    note(by_callee, 0);
}

void clear_ring_limits()
{
    by_host.clear();
    by_callee.clear();
}
