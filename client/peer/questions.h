// Questions about calls ("Talk to X?", "Import X?", "Rering X?") wait in a
// queue until no box is open (the error box gives way, and comes back
// after) and no question waits, are asked one at a time, merge per party,
// and close by themselves when the party connects or goes. Asking opens a box and returns: the answer comes back by
// callback while the conversation goes on.
#pragma once

#include <cstdint>

struct user_record;

// An auto-invite notice from name@host (its address `addr`, 0xffffffff
// when unknown) that needs the user's yes.
void defer_notice(const char* name, const char* host, std::uint32_t addr);
// An import request (the received packet, `n` bytes) from `sender` about
// name@host (at `addr`) that needs the user's yes.
void defer_import(user_record* sender, const unsigned char* pkt, int n, const char* name,
                  const char* host, std::uint32_t addr);
// A callee that has waited long: ask whether to ring it again.
void defer_rering(user_record* callee);

// True when a question waits to be asked (the main loop then does not
// block in its wait).
bool deferred_questions_pending();
// True when any question waits or is being asked.
bool questions_waiting();
// Asks the next waiting question when nothing is open.
void serve_deferred_questions();
// Forgets every waiting question.
void reset_questions();
