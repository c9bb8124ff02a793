// Per-peer rate of requests, and who asked for which callee.
#include "client/peer/peer_requests.h"

#include <cstring>
#include <ctime>

#include "client/core/error.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/probe_cache.h"
#include "client/daemon_client/resolver.h"
#include "client/peer/call_status.h"
#include "client/screen/window.h"

namespace {

// Bounds both the peers whose allowance is kept at once and the remembered askers.
constexpr int SLOTS = 64;

// One peer's allowance: tokens, refilled one per timing.request_refill_seconds.
struct allowance {
    std::uint32_t peer;   // user_id; 0 for the auto-invite port
    bool used;
    int tokens;
    // The time up to which tokens have been credited, advanced in whole refill periods.
    std::time_t refilled;
    bool told;            // the excess has been reported
};
allowance slots[SLOTS];

struct asked {
    std::uint32_t callee;
    std::uint32_t asker;
};
asked askers[SLOTS];
int asker_next;

// Returns the peer's own slot if it has one; otherwise takes an unused slot or, when all are used,
// the slot refilled longest ago. A slot taken over starts with a full burst.
allowance& slot_of(std::uint32_t peer)
{
    allowance* oldest = &slots[0];
    for (allowance& a : slots) {
        if (a.used && a.peer == peer)
            return a;
        if (!a.used || (oldest->used && a.refilled < oldest->refilled))
            oldest = &a;
    }
    *oldest = allowance{peer, true, REQUEST_BURST, std::time(nullptr), false};
    return *oldest;
}

}  // namespace

bool peer_request_within_rate(const user_record* from)
{
    allowance& a = slot_of(from ? from->user_id : 0);
    const std::time_t t = std::time(nullptr);
    // Whole periods only; the remainder is kept. For example, with a 10 s period, refilled at 100
    // and now 125, two tokens are earned and refilled becomes 120.
    const int earned = static_cast<int>((t - a.refilled) / timing.request_refill_seconds);
    if (earned > 0) {
        a.tokens = a.tokens + earned > REQUEST_BURST ? REQUEST_BURST : a.tokens + earned;
        a.refilled += earned * timing.request_refill_seconds;
        // Any newly earned token re-arms the report, so the next run of excess is told once again.
        a.told = false;
    }
    if (a.tokens > 0) {
        a.tokens--;
        return true;
    }
    if (!a.told) {
        a.told = true;
        format_errstr("Too many calls asked for by %s: some are ignored",
                      from ? from->full_name : "auto-invite callers");
        // Kept ahead of the calls in progress, which go on meanwhile.
        call_line(errstr);
    }
    return false;
}

void peer_request_refund(const user_record* from)
{
    allowance& a = slot_of(from ? from->user_id : 0);
    // Capped so that a refund never lifts the allowance above a full burst.
    if (a.tokens < REQUEST_BURST)
        a.tokens++;
}

namespace {

bool names_me(const char* name, std::uint32_t address)
{
    // Matches the local user only when the name is the same and the address belongs to the local
    // host.
    return std::strcmp(name, me->user_name) == 0 &&
           host_has_address(me->host_str, me->host_addr, address);
}

}  // namespace

bool peer_request_target_ok(const char* name, std::uint32_t address)
{
    return !names_me(name, address) && !known_without_daemon(address);
}

void note_asker(std::uint32_t callee_id, const user_record* from)
{
    if (!from)
        return;
    // The oldest entry is overwritten after 64; a null `from` (an auto-invite) is never noted.
    askers[asker_next] = {callee_id, from->user_id};
    asker_next = (asker_next + 1) % SLOTS;
}

bool asker_present(const user_record* callee)
{
    // The first entry for this callee decides. A callee with no entry was not called on a peer's
    // request, so it is treated as present.
    for (const asked& a : askers) {
        if (a.callee != callee->user_id || a.callee == 0)
            continue;
        for (const user_record* u = connect_list; u; u = u->next)
            if (u->user_id == a.asker)
                return true;
        return false;
    }
    return true;
}

void reset_peer_requests()
{
    for (allowance& a : slots)
        a = allowance{};
    for (asked& a : askers)
        a = asked{};
    asker_next = 0;
}
