// How the program ends when nobody is left: a conversation that took place
// stays on screen until a key; a run in which no call could be made ends
// with a failing status.
#pragma once

constexpr int STATUS_NO_CALL = 1;   // no call could be made at all

// A party has connected (the conversation took place).
void note_connected();
// Forgets connections, failed calls and the closing notice (a fresh start).
void reset_ending();
// A call failed for good (unknown host, refused, not rung), for `reason`;
// without one, the last report in the error box gives the reason. A run in
// which nobody connected repeats the last such reason as it ends.
void note_call_failed(const char* reason = nullptr);
// Called by the main loop when nothing is left: ends the program, or
// shows "Connection closed. Press any key to exit" once.
void nobody_left();
// True while that notice stands and nothing new has come: the next key
// ends the program.
bool connection_closed();
