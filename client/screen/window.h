// The terminal layer: editing operations on a user's window. Each changes
// the text buffer (the truth) and mirrors exactly the changed cells through
// the table of display operations that a back end fills in.
#pragma once

#include <termios.h>

#include "client/screen/cell.h"

struct user_record;

struct display_ops_table {
    int (*open)(user_record* user, const char* title);   // 0, or non-zero: no room
    void (*close)(user_record* user);
    void (*addch)(user_record* user, int c);   // c: a cell value (cell.h)
    void (*move)(user_record* user, int row, int col);
    void (*clreol)(user_record* user);
    void (*clreos)(user_record* user);
    void (*scroll)(user_record* user);       // optional
    void (*rev_scroll)(user_record* user);   // optional
    void (*flush)(user_record* user);
    // optional: draw n printable ASCII bytes in the style `style` (the
    // style bits of a cell) at the cursor, as addch would one by one; the
    // run never reaches the window's last column
    void (*addstr)(user_record* user, const unsigned char* text, int n, cell_t style);
    // optional: draw the window's title row again (its marker may have changed)
    void (*retitle)(user_record* user);
    // optional: take the window's changes for the next update without
    // drawing them; what flush does while flushing is held
    void (*stage)(user_record* user);
    // optional: put what stage took on the screen
    void (*update)();
    // optional: show or hide the terminal's cursor while it is in the
    // window (only the local window's cursor is ever seen)
    void (*cursor)(user_record* user, bool shown);
    // optional: flushing is held (a burst of a peer's text arrives) or no
    // longer; what the operations change meanwhile may be drawn only when
    // the burst's flush or update comes, from the window's buffer
    void (*hold)(bool held);
};

extern display_ops_table display_ops;

enum : int {
    DISPLAY_NONE = 0,
    DISPLAY_CURSES = 1,
    DISPLAY_TEST = 2,    // a recording display installed by tests
};
extern int display_kind;

extern struct termios saved_modes;

void init_term();
void end_term();
int open_term(user_record* user, const char* title);
void close_term(user_record* user);

// c is a cell value (cell.h): a code point or a cluster number.
void addch_term(user_record* user, int c);
// Writes the leading printable ASCII bytes of text, at most n, that fit
// left of the last active column, as addch_term would one by one, each in
// the style `style` (style bits of a cell); returns how many it wrote.
int addstr_term(user_record* user, const unsigned char* text, int n, cell_t style = 0);
void move_term(user_record* user, int row, int col);
void clreol_term(user_record* user);
void clreos_term(user_record* user);
void scroll_term(user_record* user);
void rev_scroll_term(user_record* user);
void flush_term(user_record* user);

// Burst batching: while flushing is held, every flush only stages the
// window's changes; they reach the screen with the next flush that is not
// held, or with update_term.
void hold_flush_term(bool held);
void update_term();

void rub_term(user_record* user);
int word_term(user_record* user);
void kill_term(user_record* user);
void tab_term(user_record* user);
void newline_term(user_record* user);

// Insert or delete n rows at the cursor row, within the scroll region;
// nothing when the cursor row is outside it.
void add_line_term(user_record* user, int n);
void del_line_term(user_record* user, int n);
// Blanks the cells [from, to) of an active row; a wide character cut by
// either end is blanked whole. The cursor stays.
void erase_cells_term(user_record* user, int row, int from, int to);
// Shows or hides the terminal's cursor for the window.
void cursor_term(user_record* user, bool shown);
void add_char_term(user_record* user, int n);
void del_char_term(user_record* user, int n);

// Joins a zero-width mark to the character stored at (row, col).
void add_mark_term(user_record* user, int row, int col, char32_t mark);

void redraw_term(user_record* user, int row);
void redraw_all_terms();
void msg_term(user_record* user, const char* text);

int center(int width, int len);

void set_raw_term();
void set_cooked_term();
bool term_does_asides();
int what_term();

// The window's title, and a new one for it (its title row is drawn again);
// only a curses screen shows titles.
const char* title_term(const user_record* user);
void set_title_term(user_record* user, const char* title);
// Draws the window's title row again, with its marks: PRIVATE_MARK while
// its stream is secured, where history stands.
void retitle_term(user_record* user);
constexpr const char* PRIVATE_MARK = "[private]";
// The owner of the n-th window on the screen, top first (the local window
// is 1), or null.
user_record* nth_window_term(int n);
