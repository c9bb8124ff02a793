// Checking, decoding and answering one request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/talk_proto.h"
#include "daemon/origin.h"

// The pseudo-user of auto-invitations: a LEAVE_INVITE from `l_user` to it
// advertises the auto-invite port of l_user's murmo.
constexpr const char* AUTO_USER = "+AUTO";

// ANNOUNCEs that wait for their caller's name at once, in all and from one
// source network (names.h); more are answered MACHINE_UNKNOWN.
constexpr std::size_t MAX_WAITING_ANNOUNCES = 256;
constexpr std::size_t MAX_WAITING_PER_NET = 32;

// Processes the request that came from `from` and fills the answer.
// Returns false when there is no answer now: an ANNOUNCE waits for its
// caller's name (or is a repeat of one that waits); its answer goes to
// deliver_answer, addressed to `from`, when the look-up ends.
bool process_request(talk_request* request, talk_answer* response, const request_origin& from);
bool do_announce(talk_request* request, talk_answer* response, const request_origin& from);

// Sends an answer that was held back to the sender that waits for it; set
// by the receive loop.
extern void (*deliver_answer)(const talk_answer* answer, const request_origin& to);

// The ANNOUNCEs that wait for a name; forgetting them (tests).
std::size_t waiting_announces();
void clear_waiting_announces();
