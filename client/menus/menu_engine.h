// Boxes drawn over the local window: selection menus, a text prompt, a
// message line and yes/no questions. One box is open at a time.
#pragma once

#include <functional>

#include "client/screen/overlay.h"

struct user_record;

// One action type serves every kind of box; what it receives depends on the
// box: the key (selection menu, message), the entered text (text prompt).
// A user-picking menu keeps its pick action (a function of a user record)
// in its title line's `pick`.
struct menu_item {
    const char* item;
    void (*func)(int key);
    void (*text_func)(const char* text);
    void (*pick)(user_record* user);
    char key;           // selectable key, ' ' display line, '\0' end of table
    bool fillable;      // error box slot line
};

extern menu_item* menu_ptr;
extern int menu_len;
extern int menu_long;
extern int menu_line;
extern menu_item text_menu[2];
extern menu_item mesg_menu[1];
extern menu_item yes_no_menu[1];
extern int text_pos, text_row, text_col;

int show_menu(menu_item* menu, int len);
int show_text(const char* prompt, void (*action)(const char* text));
int show_mesg(const char* text, void (*action)(int key));
void update_menu();
// Draws the open box again without feeding it any key (after a redraw of
// the window under it).
void draw_open_box();
void kill_menu();
// Opens a yes/no question and returns at once. Keys answer it: 'y' or 'Y'
// gives 'y', 'n', 'N' or Escape gives 'n', other keys are dropped; the
// answering key takes the rest of its keys with it. `answered` then runs
// once, after the box has closed. With `still_open`, the question closes
// by itself with the answer 0 as soon as that returns false (what it asked
// about has happened meanwhile). A box opened over the question hides it
// until that box closes, except the error box: open when the question is
// asked, or opened while it shows, the error box waits aside with its texts
// and comes back when the question has closed. One question at a time:
// asked while another is open, or already moot, it is answered 0 at once.
void ask_yes_no(const char* question, std::function<bool()> still_open, answer_callback answered);
// True while a yes/no question is open, shown or hidden under another box.
bool question_open();
// True while any box is open (menu_ptr set).
bool box_open();
// True while the open box is one that steps aside for a question (the
// error box).
bool box_gives_way();

// Writes the bell (0x07) to stderr.
void ring_bell();

// No box or question open (a fresh start).
void reset_menu_engine();
