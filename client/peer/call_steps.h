// The steps of a call after its record is made. Each step asks a daemon
// or connects, and the next one runs when the answer comes (a callback on
// the event loop); a run of steps has one deadline, timing.call_limit_seconds,
// after which the call is given up like a failed ring.
#pragma once

#include <cstdint>

struct user_record;

// The step whose answer a call awaits (call_part::step).
enum : std::uint8_t {
    CALL_STEP_NONE,
    CALL_STEP_LOOK_UP,        // for the callee's invitation
    CALL_STEP_DELETE,         // of a stale invitation of the callee
    CALL_STEP_CONNECT,        // to the callee's invitation
    CALL_STEP_LEAVE,          // our invitation
    CALL_STEP_LOOK_UP_AUTO,   // for the callee's auto-invite port
    CALL_STEP_DELETE_AUTO,    // of a stale auto-invitation
    CALL_STEP_NOTICE,         // connecting to the auto-invite port
    CALL_STEP_ANNOUNCE,
    CALL_STEP_RENEW,          // our invitation, left again
    CALL_STEP_AWAIT_CROSSED,  // the other side of a crossed call is to connect to us
    CALL_STEP_AWAIT_BLOCKED,  // we cannot connect to the party: it is to connect to us
};

// A new call: looks for an invitation the callee has left for us and
// connects to it; otherwise leaves our own and, with `announce`, rings.
void start_call(user_record* user, int announce);
// Rings a waiting callee through its auto-invite port, else with an
// announcement; a ring that fails drops the callee with a report when
// `drop_on_failure`. Nothing happens while other steps are under way.
void ring_user(user_record* user, bool drop_on_failure = true);
// Leaves our invitation again, then calls `then` with the callee, unless
// the call has ended meanwhile.
void renew_invitation(user_record* user, void (*then)(user_record* user));
// The higher side of two parties calling each other: connects to the
// party's invitation instead of waiting for it; when there is none to
// connect to, rings the party if `ring`.
void connect_instead(user_record* party, bool ring);
// The lower side: rings the party so that it connects to us, and when it
// has not within timing.crossed_wait_ms (it cannot reach our listening
// socket), connects to the party's invitation itself.
void ring_then_connect(user_record* party);
// The stream made to the callee's invitation was refused or reset before
// the callee said anything: its side would not take it, so we leave our
// own invitation and ring instead.
void fall_back_to_ringing(user_record* user);

// True while a run of steps is under way for the call.
bool call_under_way(const user_record* user);
// Ends the run under way (the call has connected, or is given up): the
// answers still due for it are dropped.
void end_call_run(user_record* user);

// From invite.cpp: the first bytes of a new stream, the end of a stream
// whose first exchange took too long, a ring that failed, and a call that
// failed for the reason `text` (our invitation withdrawn, the party
// dropped, the reason reported).
void send_edit_chars(user_record* user);
void exchange_timed_out(int fd);
void ring_failed(user_record* user, int r);
void drop_failed_call(user_record* user, const char* text);
