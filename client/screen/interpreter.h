// The party text interpreter: applies a party's bytes to its window like a
// small terminal (edit characters, word wrap, escape sequences).
#pragma once

struct user_record;

// Largest numeric argument of an escape sequence that reaches a window
// operation; larger values are clamped to it.
constexpr int ESC_ARG_MAX = 9999;

void show_input(user_record* user, const unsigned char* data, int n);
int wrap_word(user_record* user);
