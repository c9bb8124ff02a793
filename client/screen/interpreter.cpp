// The party text interpreter: a small terminal on top of the window
// operations. The escape-sequence and UTF-8 parse states live in the user
// record, so a sequence split across reads continues where it stopped.
#include "client/screen/interpreter.h"

#include <unistd.h>

#include "client/core/user.h"
#include "client/screen/cell.h"
#include "client/screen/history.h"
#include "client/screen/region.h"
#include "client/screen/window.h"

namespace {

constexpr unsigned char ESC = 0x1B;

enum : std::uint8_t {
    ESC_NONE = 0,      // plain text
    ESC_SEEN = 1,      // after ESC
    ESC_BRACKET = 2,   // after ESC '['
    ESC_PRIVATE = 3,   // after ESC '[' '?'
    ESC_OSC = 4,       // in an operating-system command, after ESC ']'
    ESC_OSC_ESC = 5,   // after ESC inside one: '\\' ends it
};

constexpr unsigned char CAN = 0x18, SUB = 0x1A;   // abort a command string
constexpr int AUTOWRAP_MODE = 7;                  // ESC [ ? 7 h / l

constexpr int WRAP_BUF_SIZE = 20;
cell_t wrap_buf[WRAP_BUF_SIZE];

void ring_terminal_bell()
{
    const char bell = 0x07;
    if (write(2, &bell, 1) < 0) {
        // nothing useful to do about a lost bell
    }
}

// Writes a character at the cursor and remembers where, for a combining
// mark that may follow.
void put_char(user_record* user, cell_t c)
{
    user->last_y = user->y;
    user->last_x = user->x;
    addch_term(user, static_cast<int>(c));
    user->last_char = c;
}

// A printable character under vt_wrap, as a VT100 writes it: the last
// column is written and the cursor stays on it; the next character first
// goes to the start of the next line (scrolling at the bottom).
void show_printable_vt(user_record* user, cell_t c, int w)
{
    if (w > user->cols)
        return;
    bool due = user->wrap_pending && user->at_edge && user->x == user->cols - 1;
    if (due || user->x + w > user->cols) {
        move_term(user, user->y, 0);   // a raw newline keeps the column
        newline_term(user);
    }
    put_char(user, c);
    user->wrap_pending = user->at_edge;
}

// A printable character of w columns: when it fills the last column the
// line is broken, by word wrap when the party asked for it. A wide
// character that does not fit before the margin starts the next line.
void show_printable(user_record* user, cell_t c, int w)
{
    if (user->vt_wrap) {
        show_printable_vt(user, c, w);
        return;
    }
    if (user->x + w < user->cols) {
        put_char(user, c);
        return;
    }
    if (w > user->cols)
        return;
    bool wrap = user->flags & FLAG_WRAP;
    if (wrap && c == ' ') {
        newline_term(user);
        return;
    }
    if (wrap && wrap_word(user) == 0) {
        put_char(user, c);
        return;
    }
    if (user->x + w > user->cols) {
        newline_term(user);
        if (user->x + w > user->cols)   // a raw newline keeps the column
            move_term(user, user->y, 0);
        if (user->x + w < user->cols) {
            put_char(user, c);
            return;
        }
    }
    put_char(user, c);
    newline_term(user);
}

// A zero-width mark joins the character shown just before it, which a line
// break may have scrolled up one row.
void join_mark(user_record* user, char32_t mark)
{
    cell_t last = user->last_char;
    int y = user->last_y, x = user->last_x;
    if (!last || y < 0 || y >= user->win_rows || x < 0 || x >= user->win_cols)
        return;
    if (user->lines[y][x] != last && y > 0 && user->lines[y - 1][x] == last)
        --y;
    if (user->lines[y][x] != last)
        return;
    add_mark_term(user, y, x, mark);
    user->last_y = y;
    user->last_char = user->lines[y][x];
}

// A character the screen cannot show (one outside the locale's character
// set, or one the character tables do not know) stands as one '?'.
constexpr cell_t UNSHOWN = '?';

bool is_c1_control(char32_t cp)
{
    return cp >= 0x80 && cp < 0xA0;
}

void show_char(user_record* user, char32_t cp)
{
    int w = char_width(cp);
    if (w > 0)
        show_printable(user, cp, w);
    else if (w == 0)
        join_mark(user, cp);
    else if (!is_c1_control(cp))
        show_printable(user, UNSHOWN, 1);
}

// The party's erase, word erase and kill bytes, while they are applied.
bool is_edit_byte(const user_record* user, unsigned char c)
{
    return !(user->flags & FLAG_RAW) &&
           (c == user->edit_rub || c == user->edit_word || c == user->edit_kill);
}

void show_text_byte(user_record* user, unsigned char c)
{
    bool cooked = !(user->flags & FLAG_RAW);

    if (is_printable(c)) {
        show_printable(user, c, 1);
        return;
    }
    user->last_char = 0;
    user->wrap_pending = 0;
    if (cooked && c == user->edit_rub) {
        rub_term(user);
    } else if (cooked && c == user->edit_word) {
        word_term(user);
    } else if (cooked && c == user->edit_kill) {
        kill_term(user);
    } else if (c == 0x07) {
        ring_terminal_bell();
    } else if (c == 0x08) {
        if (user->x > 0)
            move_term(user, user->y, user->x - 1);
    } else if (c == 0x09) {
        tab_term(user);
    } else if (c == 0x0A) {
        newline_term(user);
    } else if (c == 0x0D) {
        if (user->flags & FLAG_RAW)
            move_term(user, user->y, 0);
        else
            newline_term(user);
    } else if (c == ESC) {
        user->esc_state = ESC_SEEN;
        user->esc_argc = 0;
        user->esc_args[0] = 0;
        user->esc_args[1] = 0;
    }
}

// Digits accumulate into the current argument, bounded so that no count
// can overflow or reach a window operation as zero or negative.
void add_digit(user_record* user, unsigned char c)
{
    int i = user->esc_argc;
    if (i < 0 || i > 3)
        i = user->esc_argc = 0;
    int v = user->esc_args[i];
    if (v < 0)
        v = 0;
    v = v * 10 + (c - '0');
    user->esc_args[i] = v > ESC_ARG_MAX ? ESC_ARG_MAX : v;
}

int arg_lowered(int a)
{
    return a > 0 ? a - 1 : 0;
}

std::uint8_t sequence_byte(user_record* user, unsigned char c);

// ESC [ ? n h / l: the private modes this interpreter knows.
void set_private_mode(user_record* user, bool on)
{
    for (int i = 0; i <= user->esc_argc && i < 4; ++i)
        if (user->esc_args[i] == AUTOWRAP_MODE) {
            user->vt_wrap = on;
            user->wrap_pending = 0;
        }
}

// A byte of an operating-system command (a window title and the like):
// consumed unseen up to BEL or ESC '\\'; returns the state that follows.
// No command holds a line end: one ends a runaway command (a stray ESC ']'
// from a party) and then acts as usual, so that a line is hidden at most.
std::uint8_t osc_byte(user_record* user, unsigned char c)
{
    if (user->esc_state == ESC_OSC_ESC && c != '\\') {
        // ESC and anything else: the command ends, a new sequence begins.
        user->esc_state = ESC_SEEN;
        user->esc_argc = 0;
        user->esc_args[0] = user->esc_args[1] = 0;
        if (c == ESC)
            return ESC_SEEN;
        return sequence_byte(user, c);
    }
    if (user->esc_state == ESC_OSC_ESC || c == 0x07 || c == CAN || c == SUB)
        return ESC_NONE;
    return static_cast<std::uint8_t>(c == ESC ? ESC_OSC_ESC : ESC_OSC);
}

// Handles one byte of a sequence; returns the state that follows.
std::uint8_t sequence_byte(user_record* user, unsigned char c)
{
    std::uint8_t state = user->esc_state;
    int a0 = user->esc_args[0];
    int a1 = user->esc_args[1];
    int n = a0 > 0 ? a0 : 1;
    bool bracket = state == ESC_BRACKET;

    switch (c) {
    case ';':
        if (user->esc_argc >= 0 && user->esc_argc <= 2)
            user->esc_args[++user->esc_argc] = 0;
        return state;
    case '[':
        return ESC_BRACKET;
    case ']':
        return state == ESC_SEEN ? ESC_OSC : ESC_NONE;
    case 'h':
    case 'l':
        if (state == ESC_PRIVATE)
            set_private_mode(user, c == 'h');
        break;
    case '?':
        return bracket ? ESC_PRIVATE : ESC_NONE;
    case '7':
        if (state == ESC_SEEN) {
            user->saved_y = user->y;
            user->saved_x = user->x;
        }
        break;
    case '8':
        if (state == ESC_SEEN)
            move_term(user, user->saved_y, user->saved_x);
        break;
    case '@':
        if (bracket)
            add_char_term(user, n);
        break;
    case 'A':
        move_term(user, user->y > n ? user->y - n : 0, user->x);
        break;
    case 'B':
        move_term(user, user->y + n, user->x);
        break;
    case 'C':
        move_term(user, user->y, user->x + n);
        break;
    case 'D':
        move_term(user, user->y, user->x > n ? user->x - n : 0);
        break;
    case 'H':
        move_term(user, arg_lowered(a0), arg_lowered(a1));
        break;
    case 'J':
        clreos_term(user);
        break;
    case 'K':
        clreol_term(user);
        break;
    case 'L':
        if (bracket)
            add_line_term(user, n);
        break;
    case 'M':
        if (bracket)
            del_line_term(user, n);
        else
            rev_scroll_term(user);
        break;
    case 'P':
        if (bracket)
            del_char_term(user, n);
        break;
    case 'S':
        scroll_term(user);
        break;
    case 'r':
        set_scroll_region(user, arg_lowered(a0), arg_lowered(a1));
        break;
    default:
        break;
    }
    return ESC_NONE;
}

void show_sequence_byte(user_record* user, unsigned char c)
{
    if (user->esc_state == ESC_OSC || user->esc_state == ESC_OSC_ESC) {
        if (c == 0x0A || c == 0x0D) {
            user->esc_state = ESC_NONE;
            show_text_byte(user, c);
            return;
        }
        user->esc_state = osc_byte(user, c);
        return;
    }
    bool in_args = user->esc_state == ESC_BRACKET || user->esc_state == ESC_PRIVATE;
    if (in_args && c >= '0' && c <= '9') {
        add_digit(user, c);
        return;
    }
    user->esc_state = sequence_byte(user, c);
}

// Outside a UTF-8 locale nothing above ASCII can be shown, but no
// character is lost: each is one '?'. A UTF-8 sequence is one character;
// a byte outside one is a character of an 8-bit set (0xA0 to 0xFD: a cut
// sequence's first byte too), while 0x80 to 0x9F (controls there) and
// 0xFE, 0xFF (never text) stay what they were.
void show_legacy_byte(user_record* user, unsigned char c)
{
    bool cut = user->utf8.left > 0 && (c & 0xC0) != 0x80;
    int r = utf8_feed(&user->utf8, c);
    if (cut)
        show_printable(user, UNSHOWN, 1);
    if (r >= 0 && is_c1_control(static_cast<char32_t>(r)))
        return;
    if (r >= 0 || r == UTF8_INVALID)
        show_printable(user, UNSHOWN, 1);
    else if (r == UTF8_NOT_TAKEN && c >= 0xA0 && c < 0xFE && !is_edit_byte(user, c))
        show_printable(user, UNSHOWN, 1);
    else if (r == UTF8_NOT_TAKEN)
        show_text_byte(user, c);
}

// A byte of 0x80 and up, or any byte while a character is incomplete. In
// UTF-8 mode it goes to the decoder; bytes that belong to no character
// (0xFE, 0xFF among them) are single bytes as before.
void show_high_byte(user_record* user, unsigned char c)
{
    if (!utf8_mode) {
        show_legacy_byte(user, c);
        return;
    }
    int r = utf8_feed(&user->utf8, c);
    if (r >= 0)
        show_char(user, static_cast<char32_t>(r));
    else if (r == UTF8_NOT_TAKEN)
        show_text_byte(user, c);
}

}  // namespace

void show_input(user_record* user, const unsigned char* data, int n)
{
    if (!user->lines)
        return;
    history_text_arrives(user);
    for (int i = 0; i < n; ++i) {
        unsigned char c = data[i];
        if (user->esc_state != ESC_NONE) {
            show_sequence_byte(user, c);
        } else if (c < 0x80 && user->utf8.left == 0) {
            // Plain ASCII text away from the margin goes on in one run.
            int k = is_printable(c) ? addstr_term(user, data + i, n - i) : 0;
            if (k > 0) {
                user->last_y = user->y;
                user->last_x = user->x - 1;
                user->last_char = data[i + k - 1];
                i += k - 1;
            } else {
                show_text_byte(user, c);
            }
        } else {
            show_high_byte(user, c);
        }
    }
    flush_term(user);
}

int wrap_word(user_record* user)
{
    int x = user->x;
    int look = x / 2 < WRAP_BUF_SIZE ? x / 2 : WRAP_BUF_SIZE;
    cell_t* row = user->lines[user->y];

    int i = 1;
    while (i < look && row[x - i] != BLANK_CELL)
        ++i;
    if (i >= look)
        return -1;

    int kept = i - 1;
    for (int k = 0; k < kept; ++k)
        wrap_buf[k] = row[x - i + 1 + k];
    move_term(user, user->y, x - i);
    clreol_term(user);
    newline_term(user);
    for (int k = 0; k < kept; ++k)
        if (wrap_buf[k] != WIDE_TAIL)
            addch_term(user, static_cast<int>(wrap_buf[k]));
    return 0;
}
