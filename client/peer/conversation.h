// The one path of conversation text. What the local user says (typed, or
// written by a command running in the local window) goes out to every
// connected peer first and is then shown in the local window; what a peer
// says is kept in that party's transcript, if any, and shown in its window.
#pragma once

struct user_record;

// The local user's text: send_users to every connected peer, then
// show_input in user's window (user is always `me`). Sending changes
// neither the screen nor the list of peers: a broken stream is noticed by
// the next read, a stalled peer is dropped after the main loop's pass.
void say(user_record* user, const unsigned char* text, int n);

// A run of a peer's text, packets and markers taken out: the party's
// transcript follows the run as show_input applies it to the window, so
// every line the run finishes is in the output file before the screen is
// brought up to date.
void hear(user_record* user, const unsigned char* text, int n);
