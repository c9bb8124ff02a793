// What a peer may make this program do: JOIN and import requests and
// auto-invite notices are bounded, so that nobody can make it ring the
// world.
#pragma once

#include <cstdint>

struct user_record;

// Requests a peer may make at once, and the seconds in which one more is
// allowed again (a handful a minute).
constexpr int REQUEST_BURST = 5;
constexpr int REQUEST_REFILL_SECONDS = 12;

// True when the request of `from` (null: an auto-invite notice) to call
// name@address may go on: it does not name the local user, the host is not
// known to run no talk daemon, and the sender is within its rate. The first
// request over the rate is told in the local window; the rest are dropped
// quietly until the rate allows again.
bool peer_request_allowed(const user_record* from, const char* name, std::uint32_t address);

// The record just made for the request of `from` is rung only while `from`
// is connected.
void note_asker(std::uint32_t callee_id, const user_record* from);
// False when the peer that asked for this callee has gone.
bool asker_present(const user_record* callee);
// Forgets every count (tests).
void reset_peer_requests();
