// What a peer may make this program do: JOIN and import requests and
// auto-invite notices are bounded, so that nobody can make it ring the
// world.
#pragma once

#include <cstdint>

struct user_record;

// Requests a peer may make at once (room for the imports of a conference
// of nine forming); one more is allowed again every
// timing.request_refill_seconds.
constexpr int REQUEST_BURST = 8;

// True while `from` (null: the auto-invite callers together) is within its
// rate; checked before anything else is done for a request, the host's
// look-up included. The first request over the rate is told in the local
// window; the rest are dropped quietly until the rate allows again.
bool peer_request_within_rate(const user_record* from);
// Gives back the allowance of a request that asked for nothing new (an
// import of a party already present).
void peer_request_refund(const user_record* from);
// True when a request to call name@address may go on: it does not name the
// local user and the host is not known to run no talk daemon.
bool peer_request_target_ok(const char* name, std::uint32_t address);

// The record just made for the request of `from` is rung only while `from`
// is connected.
void note_asker(std::uint32_t callee_id, const user_record* from);
// False when the peer that asked for this callee has gone.
bool asker_present(const user_record* callee);
// Forgets every count (tests).
void reset_peer_requests();
