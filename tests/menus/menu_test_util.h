// Helpers shared by the box tests: feeding keys, reading the drawn image
// and catching what goes to stderr (the bell).
#pragma once

#include <string>

struct user_record;

// A fresh client with a w x h local window, no box open, no errors shown.
void menu_test_reset(int rows = 24, int cols = 80);

// Hands `keys` to update_menu as pending keyboard bytes; returns the number
// of bytes it left pending.
int feed_keys(const std::string& keys);

// The full drawn row of the local window (untrimmed), or "" if none.
std::string screen_row(int row);
// Columns [col, col + len) of a drawn row of the local window.
std::string screen_cut(int row, int col, int len);
int cursor_row();
int cursor_col();

// Runs fn with stderr sent to a pipe and returns what was written.
template <class F> std::string capture_stderr(F fn);
std::string end_capture(int saved, int pipe_r);
int begin_capture(int* pipe_r);

template <class F> std::string capture_stderr(F fn)
{
    int pipe_r;
    int saved = begin_capture(&pipe_r);
    fn();
    return end_capture(saved, pipe_r);
}
