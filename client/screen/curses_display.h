// The curses back end: windows stacked under title rows, and the keyboard.
#pragma once

#include <curses.h>

#include "client/screen/cell.h"

struct user_record;

struct curses_win {
    curses_win* next_win;
    user_record* owner;
    WINDOW* cwin;
    int text_rows, text_cols;
    int top, left;
    char* title;
};

extern curses_win* win_list;

void init_curses();
void end_curses();
void redisplay_curses();
void set_raw_curses();
void set_cooked_curses();

// Lays the screen out again after the terminal's size changed.
void resize_curses();
// The same, when the curses display is the one in use (after SIGWINCH).
void follow_terminal_size();

// Where the keys read from the terminal go (the keyboard's my_input, see
// wire_client); by default they are dropped.
extern void (*keyboard_sink)(user_record* user, unsigned char* data, int n);

int open_curses(user_record* user, const char* title);
void close_curses(user_record* user);
void addch_curses(user_record* user, int c);
void addstr_curses(user_record* user, const unsigned char* text, int n, cell_t style);
// Shows or hides the terminal's cursor; only the local window's counts.
void cursor_curses(user_record* user, bool shown);
// A burst of a peer's text: while held, a peer's window only notes the rows
// the operations touch, and draws them from its buffer at the next flush
// or update.
void hold_curses(bool held);
// While held: the rows of the user's window from `row` down are drawn from
// its buffer when the burst ends. False when nothing is held.
bool touch_curses(user_record* user, int row);
void move_curses(user_record* user, int row, int col);
void clreol_curses(user_record* user);
void clreos_curses(user_record* user);
void scroll_curses(user_record* user);
void flush_curses(user_record* user);
void retitle_curses(user_record* user);
// A burst of text: the window is staged for one screen update, which the
// next flush_curses or update_curses makes.
void stage_curses(user_record* user);
void update_curses();

// A window's title, and a new one for it (its title row is drawn again).
const char* title_curses(const user_record* user);
void retitle_curses(user_record* user, const char* title);

// Keyboard callback for descriptor 0.
void read_keyboard(int fd);

// Fills out with the title row of a window `width` columns wide: exactly
// width columns of UTF-8 text and a terminating zero, in at most
// TITLE_ROW_BYTES(width) bytes. Returns the bytes written before the zero.
#define TITLE_ROW_BYTES(width) (4 * (width) + 1)
int title_row_text(char* out, int width, const char* title);
