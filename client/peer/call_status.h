// The local window's message about the calls in progress: what each one
// waits for, and what became of the last one when none is left.
#pragma once

#include <cstdint>

struct user_record;

// Where a call stands (user_record::call.phase).
enum : std::uint8_t {
    CALL_NONE,         // not being called (connected, or not ours)
    CALL_RESOLVING,    // its host is being looked up: "Looking up hostb..."
    CALL_LOOKING,      // asking the daemons: "Calling bob@hostb..."
    CALL_CONNECTING,   // a stream to the party is being set up
    CALL_RINGING,      // our invitation is left and the party rung
    CALL_WAITING,      // our invitation is left, the party not rung
};

// Moves a call to `phase` and shows the new state of all calls.
void set_call_phase(user_record* user, std::uint8_t phase);

// Shows what happened last (a call line not yet overtaken by a connection)
// and names the calls in progress; with none left after some were named,
// says what is left: waiting for callers when nobody is connected and the
// auto-invite port is open.
void show_call_status();

// A line about a call's outcome ("No talk daemon on hostb"): kept in the
// message, ahead of the calls still in progress, until a party connects.
// note_call_line keeps it for the next show_call_status; call_line shows it.
void note_call_line(const char* text);
void call_line(const char* text);

// Nothing is being called at start: what the calls came to, and that we
// wait for callers.
void show_idle_status();

// The call has connected: its window is open.
void call_connected(user_record* user);

// Forgets what was shown (a fresh start).
void reset_call_status();
