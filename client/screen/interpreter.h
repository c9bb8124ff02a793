// The party text interpreter: applies a party's bytes to its window like a
// small terminal (edit characters, word wrap, escape sequences, colours).
#pragma once

struct user_record;

// Largest numeric argument of an escape sequence that reaches a window
// operation; larger values are clamped to it.
constexpr int ESC_ARG_MAX = 9999;

void show_input(user_record* user, const unsigned char* data, int n);
int wrap_word(user_record* user);

// True while a sequence (escape, control or string) is open: the next
// bytes continue it.
bool interp_in_sequence(const user_record* user);
// The VT100 line wrap (ESC [ ? 7 h) is on for the window.
bool interp_autowrap(const user_record* user);
// The window shows the alternate screen (ESC [ ? 1049 h).
bool interp_alt_screen(const user_record* user);
// Forgets the window's parse state (the window closes).
void interp_free(user_record* user);
