// The box engine: opening, key handling, drawing and closing of the one
// box that can be open over the local window.
#include "client/menus/menu_engine.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/memory.h"
#include "client/core/user.h"
#include "client/menus/menus.h"
#include "client/peer/call_status.h"
#include "client/peer/keyboard.h"
#include "client/screen/cell.h"
#include "client/screen/region.h"
#include "client/screen/text_chars.h"
#include "client/screen/window.h"

namespace {

constexpr int TEXT_MAX = 50;

constexpr unsigned char KEY_EOF = 0x04;
constexpr unsigned char KEY_LF = 0x0A;
constexpr unsigned char KEY_CR = 0x0D;
constexpr unsigned char KEY_ESC = 0x1B;

char text_buf[TEXT_MAX + 1];

// Bumped whenever a box is opened or closed, so that key handling can tell
// whether an action replaced the box it was called from.
unsigned menu_gen = 0;

// Row of the yes/no question as last drawn, -1 when not on screen.
int question_row = -1;

// The yes/no question: its text, the check that it still matters and what
// takes the answer.
struct asked_question {
    bool active = false;
    std::string text;
    std::function<bool()> still_open;
    answer_callback answered;
};
asked_question asked;

// The error box gives way to a yes/no question: it waits here, texts and
// all, while the question is open, and comes back when it has closed.
struct box_aside {
    menu_item* menu = nullptr;
    int len = 0;
    int width = 0;
};
box_aside aside;

enum class box_kind { selection, text, message, yes_no };

box_kind kind_of_open_box()
{
    if (menu_ptr == text_menu)
        return box_kind::text;
    if (menu_ptr == mesg_menu)
        return box_kind::message;
    if (menu_ptr == yes_no_menu)
        return box_kind::yes_no;
    return box_kind::selection;
}

bool is_key_char(unsigned char c)
{
    return c != ' ' && is_printable(c);
}

// Columns of an item's text (a name in it may hold wide characters).
int item_len(const menu_item& m)
{
    return m.item ? text_columns(m.item) : 0;
}

int text_field_width()
{
    int w = me->window.win_cols - 9;
    if (w <= 4 || w > TEXT_MAX)
        w = TEXT_MAX;
    return w;
}

unsigned char take_key()
{
    unsigned char c = *io_ptr++;
    --io_len;
    return c;
}

// A draw of no characters: only the cursor moves.
void move_cursor(int row, int col)
{
    raw_term(me, row, col, " ", 0);
}

// --- drawing ---

// Assembles line `i` of the open box (W + 7 columns: borders and body)
// and draws it at (row, x).
void draw_line(box_kind kind, int i, int row, int x)
{
    const int w = menu_long;
    const int body = w + 3;
    const menu_item& m = menu_ptr[i];
    const char* text = m.item ? m.item : "";
    std::string line = "# ";

    if (kind == box_kind::text && i == 1) {
        line += "> ";
        line += fit_columns(text_buf, body - 2);
        text_row = row;
        text_col = x + 4;
    } else if (kind == box_kind::text || kind == box_kind::yes_no) {
        line += fit_columns(text, body);
        if (kind == box_kind::yes_no)
            question_row = row;
    } else if (m.key != ' ') {
        line += m.key;
        line += ": ";
        line += fit_columns(text, w);
    } else {
        int lead = center(body, item_len(m));
        line.append(lead, ' ');
        line += fit_columns(text, body - lead);
    }
    line += " #";
    raw_term(me, row, x, line.c_str(), w + 7);
}

void draw_more_row(int row, int x)
{
    const int w = menu_long;
    std::string line = "#    ";
    line += fit_columns("(more)", w + 1);
    line += "#";
    raw_term(me, row, x, line.c_str(), w + 7);
}

void draw_menu()
{
    const box_kind kind = kind_of_open_box();
    if (kind == box_kind::text) {
        menu_long = text_field_width();
        text_row = text_col = -1;
    } else if (kind == box_kind::yes_no) {
        menu_len = 1;
        menu_line = 0;
        menu_long = item_len(yes_no_menu[0]) - 2;
        if (menu_long < 0)
            menu_long = 0;
        question_row = -1;
    }

    const int w = menu_long;
    const int rows = me->window.win_rows;
    const int x = center(me->window.win_cols, w + 7);
    int row = 0;
    if (menu_line == 0 && rows >= menu_len + 2) {
        row = center(rows, menu_len + 2);
        raw_term(me, row, x, "#####", w + 7);
        ++row;
    }
    int i = menu_line;
    for (; row + 1 < rows && i < menu_len; ++row, ++i)
        draw_line(kind, i, row, x);

    if (row < rows) {
        if (i < menu_len) {
            draw_more_row(row, x);
            move_cursor(row, x + 12);
        } else {
            raw_term(me, row, x, "#####", w + 7);
            if (kind == box_kind::text && text_row >= 0)
                move_cursor(text_row, text_col + text_pos);
            else if (kind == box_kind::yes_no && question_row >= 0)
                move_cursor(question_row, x + w + 5);
            else
                move_cursor(row, me->window.win_cols / 2);
        }
    }
    flush_term(me);
}

// --- key handling; each returns true when the box is to be drawn ---

bool text_prompt_keys()
{
    while (io_len > 0) {
        const unsigned char c = take_key();
        if (is_key_char(c)) {
            if (text_pos >= menu_long || text_pos >= TEXT_MAX) {
                ring_bell();
                continue;
            }
            text_buf[text_pos] = static_cast<char>(c);
            text_buf[text_pos + 1] = '\0';
            if (text_row >= 0)
                raw_term(me, text_row, text_col + text_pos, text_buf + text_pos, 1);
            ++text_pos;
        } else if (c == me->term_erase) {
            if (text_pos > 0) {
                text_buf[--text_pos] = '\0';
                if (text_row >= 0)
                    raw_term(me, text_row, text_col + text_pos, " ", 1);
            }
        } else if (c == me->stream.edit_kill || c == me->stream.edit_word) {
            if (text_pos > 0) {
                text_buf[0] = '\0';
                text_pos = 0;
                if (text_row >= 0)
                    raw_term(me, text_row, text_col, "     ", menu_long);
            }
        } else if (c == KEY_LF || c == KEY_CR) {
            // The action may open boxes of its own; give it a stable copy.
            const std::string entered = text_buf;
            auto action = text_menu[0].text_func;
            kill_menu();
            if (!entered.empty() && action)
                action(entered.c_str());
            return false;
        } else if (c == KEY_ESC || c == KEY_EOF) {
            kill_menu();
            return false;
        }
    }
    if (text_row < 0)
        return true;
    move_cursor(text_row, text_col + text_pos);
    flush_term(me);
    return false;
}

void end_question(int answer);

bool question_keys()
{
    int answer = 0;
    while (io_len > 0 && !answer) {
        const unsigned char c = take_key();
        if (c == 'y' || c == 'Y')
            answer = 'y';
        else if (c == 'n' || c == 'N' || c == KEY_ESC)
            answer = 'n';
    }
    if (!answer)
        return true;
    // What was typed with the answer was typed at the question.
    io_ptr += io_len;
    io_len = 0;
    end_question(answer);
    return false;
}

bool message_key()
{
    const unsigned char c = take_key();
    auto action = mesg_menu[0].func;
    kill_menu();
    if (action)
        action(c);
    return false;
}

bool selection_key()
{
    const unsigned char c = take_key();
    if (c == ' ' || c == KEY_LF || c == KEY_CR) {
        menu_line += me->window.win_rows - 1;
        if (menu_line >= menu_len) {
            kill_menu();
            return false;
        }
        const int last_page = menu_len + 1 - me->window.win_rows;
        if (menu_line > last_page)
            menu_line = last_page;
        return true;
    }
    if (is_key_char(c)) {
        for (int i = 0; i < menu_len; ++i) {
            if (static_cast<unsigned char>(menu_ptr[i].key) == c && menu_ptr[i].func) {
                const unsigned gen = menu_gen;
                menu_ptr[i].func(c);
                return menu_gen == gen && menu_ptr;
            }
        }
    }
    kill_menu();
    return false;
}

// Opens `menu` with `len` lines and a text column `width` wide; an error
// box that comes while the question shows waits aside instead.
void open_box(menu_item* menu, int len, int width)
{
    if (menu_ptr == yes_no_menu && is_error_box(menu)) {
        aside = box_aside{menu, len, width};
        return;
    }
    if (menu == aside.menu)
        aside = box_aside{};   // the box waiting aside opens itself
    menu_ptr = menu;
    menu_len = len;
    menu_long = width;
    menu_line = 0;
    ++menu_gen;
}

}  // namespace

menu_item* menu_ptr = nullptr;
int menu_len = 0;
int menu_long = 0;
int menu_line = 0;
menu_item text_menu[2];
menu_item mesg_menu[1];
menu_item yes_no_menu[1];
int text_pos = -1, text_row = -1, text_col = -1;

void ring_bell()
{
    const char bell = 0x07;
    ssize_t n = write(STDERR_FILENO, &bell, 1);
    (void)n;
}

int show_menu(menu_item* menu, int len)
{
    if (me->window.win_rows <= 1) {
        errno = 0;
        show_error("show_menu: window too small");
        return -1;
    }
    int w = 0;
    for (int i = 0; i < len; ++i) {
        const int l = item_len(menu[i]);
        if (l > w)
            w = l;
        const unsigned char k = static_cast<unsigned char>(menu[i].key);
        if (k < 0x20 || k > 0x7D) {
            errno = 0;
            show_error("show_menu: invalid key");
            return -1;
        }
    }
    if (w <= 0) {
        errno = 0;
        show_error("show_menu: menu too small");
        return -1;
    }
    if (w <= 9)
        w = 10;
    open_box(menu, len, w);
    return 0;
}

int show_text(const char* prompt, void (*action)(const char* text))
{
    if (me->window.win_rows <= 2) {
        errno = 0;
        show_error("show_text: window too small");
        return -1;
    }
    text_menu[0] = menu_item{prompt, nullptr, action, nullptr, ' ', false};
    text_buf[0] = '\0';
    text_menu[1] = menu_item{text_buf, nullptr, nullptr, nullptr, ' ', false};
    open_box(text_menu, 2, text_field_width());
    text_row = text_col = -1;
    text_pos = 0;
    return 0;
}

int show_mesg(const char* text, void (*action)(int key))
{
    mesg_menu[0] = menu_item{text, action, nullptr, nullptr, ' ', false};
    return show_menu(mesg_menu, 1);
}

void update_menu()
{
    if (!menu_ptr)
        return;
    if (io_len > 0) {
        bool draw = true;
        switch (kind_of_open_box()) {
        case box_kind::text:
            draw = text_prompt_keys();
            break;
        case box_kind::message:
            draw = message_key();
            break;
        case box_kind::selection:
            draw = selection_key();
            break;
        case box_kind::yes_no:
            draw = question_keys();
            break;
        }
        if (!draw)
            return;
    }
    draw_menu();
}

void draw_open_box()
{
    if (menu_ptr)
        draw_menu();
}

namespace {

void show_question()
{
    yes_no_menu[0] = menu_item{asked.text.c_str(), nullptr, nullptr, nullptr, ' ', false};
    open_box(yes_no_menu, 1, menu_long);   // drawing sets the width
    draw_menu();
}

// Closes the question's box if it shows, then hands on the answer.
void end_question(int answer)
{
    answer_callback answered = std::move(asked.answered);
    const bool shown = menu_ptr == yes_no_menu;
    asked = asked_question{};
    if (shown)
        kill_menu();
    if (answered)
        answered(answer);
}

bool question_moot()
{
    return asked.active && asked.still_open && !asked.still_open();
}

// The timer that closes a question once it has lost its point: checked
// after every pass of the loop, due at once when moot.
long moot_due()
{
    return question_moot() ? 0 : -1;
}

void close_moot_question()
{
    if (question_moot())
        end_question(0);
}

}  // namespace

namespace {

// Takes the open box off the screen.
void take_down_box()
{
    menu_ptr = nullptr;
    ++menu_gen;
    redraw_term(me, 0);
    flush_term(me);
    show_call_status();   // the redraw took the local window's message
    text_pos = text_row = text_col = -1;
}

void bring_back_aside()
{
    const box_aside back = aside;
    aside = box_aside{};
    open_box(back.menu, back.len, back.width);
    draw_menu();
}

}  // namespace

void kill_menu()
{
    if (menu_ptr)
        take_down_box();
    if (aside.menu) {
        // The error box waiting aside keeps its texts; it comes back once
        // no question is open.
        if (!asked.active)
            bring_back_aside();
        else if (!menu_ptr)
            show_question();
        return;
    }
    clear_error_menu();
    // A question hidden under the box that closed comes back.
    if (asked.active && !menu_ptr)
        show_question();
}

bool question_open()
{
    return asked.active;
}

bool box_open()
{
    return menu_ptr != nullptr;
}

bool box_gives_way()
{
    return is_error_box(menu_ptr);
}

void ask_yes_no(const char* question, std::function<bool()> still_open, answer_callback answered)
{
    if (asked.active || (still_open && !still_open())) {
        if (answered)
            answered(0);
        return;
    }
    add_timer(moot_due, close_moot_question);
    asked.active = true;
    asked.text = question ? question : "";
    asked.still_open = std::move(still_open);
    asked.answered = std::move(answered);
    if (box_gives_way()) {
        aside = box_aside{menu_ptr, menu_len, menu_long};
        take_down_box();
    }
    show_question();
}

void reset_menu_engine()
{
    menu_ptr = nullptr;
    menu_len = menu_long = menu_line = 0;
    text_pos = text_row = text_col = -1;
    text_buf[0] = '\0';
    question_row = -1;
    asked = asked_question{};
    aside = box_aside{};
}
