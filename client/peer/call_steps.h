// The steps of a call after its record is made (invite, ring_user).
#pragma once

struct user_record;

// Looks for an invitation the callee has left for us and connects to it;
// otherwise leaves our own and, with `announce`, rings. `round` counts the
// stale invitations deleted so far.
void look_up_invitation(user_record* user, int announce, int round);
// Rings the callee through its auto-invite port, else with an announcement:
// 0 rung (or still being rung in the background), 1 refusing messages, -1
// not reachable.
int ring_from(user_record* user, int round);
// The daemon's answer to the last failed announcement (-1: none).
extern int ring_answer;
// No failed announcement (a fresh start).
void reset_call_steps();

// From invite.cpp: the first bytes of a new stream, the end of a stream
// whose first exchange took too long, and a ring that failed.
void send_edit_chars(user_record* user);
void exchange_timed_out(int fd);
void ring_failed(user_record* user, int r);
