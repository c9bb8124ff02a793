// Puts the calling process (a test's child) on a fresh pseudo-terminal of
// rows x cols as its standard input and output, with TERM=vt100, so curses
// starts on a screen of that size. What is written to the terminal is read
// and thrown away by a background thread. Returns the terminal side.
#pragma once

int use_pty_terminal(int rows, int cols);
