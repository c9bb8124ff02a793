// The party text interpreter: a small terminal on top of the window
// operations. Its parse state (escape sequences, the pending line wrap,
// UTF-8 assembly, the pen, the saved cursor and the main screen behind the
// alternate one) is a record of its own per window, so a sequence split
// across reads continues where it stopped.
#include "client/screen/interpreter.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "client/core/user.h"
#include "client/screen/cell.h"
#include "client/screen/history.h"
#include "client/screen/region.h"
#include "client/screen/transcript.h"
#include "client/screen/window.h"

namespace {

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char CAN = 0x18, SUB = 0x1A;   // abort a sequence or string
constexpr int ARG_COUNT = 16;

enum : std::uint8_t {
    PARSE_TEXT,
    PARSE_ESC,          // after ESC
    PARSE_ESC_INTER,    // after ESC and an intermediate byte (ESC ( B)
    PARSE_CSI,          // after ESC '[': parameters, then a final byte
    PARSE_STRING,       // an operating-system or device-control string
    PARSE_STRING_ESC,   // after ESC inside one: '\\' ends it
};

// Private modes (ESC [ ? n h / l).
constexpr int MODE_AUTOWRAP = 7;
constexpr int MODE_CURSOR = 25;
constexpr int MODE_ALT_SCREEN = 1049;

struct saved_cursor {
    int y = 0, x = 0;
    bool wrap_pending = false;
    cell_style style;
};

}  // namespace

struct interp_state {
    std::uint8_t parse = PARSE_TEXT;
    unsigned char prefix = 0;   // '?', '>', '=' or '<' opening a CSI
    unsigned char inter = 0;    // an intermediate byte of the sequence
    int args[ARG_COUNT] = {};
    int argc = 0;               // index of the argument digits go to
    bool autowrap = false;      // VT100 line wrap at the last column
    bool wrap_pending = false;  // a character was written on the last column
    bool cursor_hidden = false;
    utf8_decoder utf8 = {};
    cell_t last_char = 0;       // last character shown, which a mark joins
    int last_y = 0, last_x = 0;
    cell_style style;           // the pen: what new characters are drawn in
    cell_t pen = 0;             // its style bits
    saved_cursor saved;
    bool alt = false;           // the alternate screen is shown
    std::vector<cell_t> main_cells;   // the main screen behind it
    int main_rows = 0, main_cols = 0;
};

namespace {

constexpr int WRAP_BUF_SIZE = 20;
cell_t wrap_buf[WRAP_BUF_SIZE];

interp_state* state_of(user_record* user)
{
    if (!user->window.interp)
        user->window.interp = new interp_state;
    return user->window.interp;
}

void ring_terminal_bell()
{
    const char bell = 0x07;
    if (write(2, &bell, 1) < 0) {
        // nothing useful to do about a lost bell
    }
}

void set_pen(interp_state* st, const cell_style& s)
{
    st->style = s;
    st->pen = style_bits(s);
}

// Writes a character in the pen at the cursor and remembers where, for a
// combining mark that may follow.
void put_char(user_record* user, cell_t c)
{
    interp_state* st = user->window.interp;
    st->last_y = user->window.y;
    st->last_x = user->window.x;
    c |= st->pen;
    addch_term(user, static_cast<int>(c));
    st->last_char = c;
}

// A printable character under the VT100 line wrap: the last column is
// written and the cursor stays on it; the next character first goes to the
// start of the next line (scrolling at the bottom of the scroll region).
void show_printable_vt(user_record* user, cell_t c, int w)
{
    interp_state* st = user->window.interp;
    if (w > user->window.cols)
        return;
    bool due = st->wrap_pending && user->window.at_edge && user->window.x == user->window.cols - 1;
    if (due || user->window.x + w > user->window.cols) {
        transcript_margin(user, false);
        move_term(user, user->window.y, 0);   // a raw newline keeps the column
        newline_term(user);
    }
    put_char(user, c);
    st->wrap_pending = user->window.at_edge;
}

// A printable character of w columns: when it fills the last column the
// line is broken, by word wrap when the party asked for it. A wide
// character that does not fit before the margin starts the next line.
void show_printable(user_record* user, cell_t c, int w)
{
    if (user->window.interp->autowrap) {
        show_printable_vt(user, c, w);
        return;
    }
    if (user->window.x + w < user->window.cols) {
        put_char(user, c);
        return;
    }
    if (w > user->window.cols)
        return;
    bool wrap = user->flags & FLAG_WRAP;
    if (wrap && c == ' ') {
        transcript_margin(user, true);
        newline_term(user);
        return;
    }
    if (wrap && wrap_word(user) == 0) {
        put_char(user, c);
        return;
    }
    if (user->window.x + w > user->window.cols) {
        transcript_margin(user, false);
        newline_term(user);
        if (user->window.x + w > user->window.cols)   // a raw newline keeps the column
            move_term(user, user->window.y, 0);
        if (user->window.x + w < user->window.cols) {
            put_char(user, c);
            return;
        }
    }
    put_char(user, c);
    transcript_margin(user, false);
    newline_term(user);
}

// A zero-width mark joins the character shown just before it, which a line
// break may have scrolled up one row.
void join_mark(user_record* user, char32_t mark)
{
    interp_state* st = user->window.interp;
    cell_t last = st->last_char;
    int y = st->last_y, x = st->last_x;
    if (!last || y < 0 || y >= user->window.win_rows || x < 0 || x >= user->window.win_cols)
        return;
    if (user->window.lines[y][x] != last && y > 0 && user->window.lines[y - 1][x] == last)
        --y;
    if (user->window.lines[y][x] != last)
        return;
    add_mark_term(user, y, x, mark);
    st->last_y = y;
    st->last_char = user->window.lines[y][x];
}

// A character the screen cannot show (one outside the locale's character
// set, one the character tables do not know, or a direction control that
// would reorder the rest of the line) stands as one '?'.
constexpr cell_t UNSHOWN = '?';
constexpr char32_t REPLACEMENT = 0xFFFD;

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

// Malformed UTF-8: one replacement mark, or '?' where it cannot be shown.
void show_malformed(user_record* user)
{
    if (char_width(REPLACEMENT) == 1)
        show_printable(user, REPLACEMENT, 1);
    else
        show_printable(user, UNSHOWN, 1);
}

// The party's erase, word erase and kill bytes, while they are applied.
bool is_edit_byte(const user_record* user, unsigned char c)
{
    const stream_part& s = user->stream;
    return !(user->flags & FLAG_RAW) && (c == s.edit_rub || c == s.edit_word || c == s.edit_kill);
}

void start_sequence(interp_state* st, std::uint8_t parse)
{
    st->parse = parse;
    st->prefix = 0;
    st->inter = 0;
    st->argc = 0;
    for (int& a : st->args)
        a = 0;
}

// A byte of text: printable, or a control. Controls that move the cursor
// or edit end the pending wrap; the bell, the character set shifts and
// controls without a meaning here leave it.
void show_text_byte(user_record* user, unsigned char c)
{
    interp_state* st = user->window.interp;
    bool cooked = !(user->flags & FLAG_RAW);

    if (is_printable(c)) {
        show_printable(user, c, 1);
        return;
    }
    if (c == ESC) {
        start_sequence(st, PARSE_ESC);
        return;
    }
    if (c == 0x07) {
        ring_terminal_bell();
        return;
    }
    bool edit = is_edit_byte(user, c);
    if (!edit && c != 0x08 && c != 0x09 && c != 0x0A && c != 0x0D)
        return;
    st->last_char = 0;
    st->wrap_pending = false;
    if (cooked && c == user->stream.edit_rub) {
        rub_term(user);
    } else if (cooked && c == user->stream.edit_word) {
        word_term(user);
    } else if (cooked && c == user->stream.edit_kill) {
        kill_term(user);
    } else if (c == 0x08) {
        if (user->window.x > 0)
            move_term(user, user->window.y, user->window.x - 1);
    } else if (c == 0x09) {
        tab_term(user);
    } else if (c == 0x0A) {
        newline_term(user);
    } else if (user->flags & FLAG_RAW) {   // 0x0D
        move_term(user, user->window.y, 0);
    } else {
        newline_term(user);
    }
}

// Digits accumulate into the current argument, bounded so that no count
// can overflow or reach a window operation as zero or negative.
void add_digit(interp_state* st, unsigned char c)
{
    int& a = st->args[st->argc];
    int v = a * 10 + (c - '0');
    a = v > ESC_ARG_MAX ? ESC_ARG_MAX : v;
}

int arg_lowered(int a)
{
    return a > 0 ? a - 1 : 0;
}

// Moves the cursor and puts back whether it stood past the last column.
void restore_position(user_record* user, int y, int x, std::uint8_t edge)
{
    move_term(user, y, x);
    user->window.at_edge = edge;
}

// --- erasing --------------------------------------------------------------

// ESC [ n K: 0 to the end of the line, 1 from its start through the
// cursor, 2 all of it.
void erase_line(user_record* user, int how)
{
    if (how == 0)
        erase_cells_term(user, user->window.y, user->window.x, user->window.cols);
    else if (how == 1)
        erase_cells_term(user, user->window.y, 0, user->window.x + 1);
    else if (how == 2)
        erase_cells_term(user, user->window.y, 0, user->window.cols);
}

// ESC [ n J: 0 to the end of the screen, 1 from its start through the
// cursor, 2 all of it; the cursor stays.
void erase_screen(user_record* user, int how)
{
    int y = user->window.y, x = user->window.x;
    std::uint8_t edge = user->window.at_edge;
    if (how == 0) {
        clreos_term(user);
    } else if (how == 1) {
        for (int r = 0; r < y; ++r)
            erase_cells_term(user, r, 0, user->window.cols);
        erase_line(user, 1);
    } else if (how == 2) {
        move_term(user, 0, 0);
        clreos_term(user);
    }
    if (user->window.y != y || user->window.x != x || user->window.at_edge != edge)
        restore_position(user, y, x, edge);
}

// --- the alternate screen -------------------------------------------------

void save_cursor(user_record* user)
{
    interp_state* st = user->window.interp;
    st->saved = saved_cursor{user->window.y, user->window.x, st->wrap_pending, st->style};
}

void restore_cursor(user_record* user)
{
    interp_state* st = user->window.interp;
    const saved_cursor& s = st->saved;
    move_term(user, s.y, s.x);
    st->wrap_pending = s.wrap_pending && user->window.x == user->window.cols - 1;
    user->window.at_edge = st->wrap_pending;
    set_pen(st, s.style);
}

// The main screen is kept aside and the alternate one starts blank; the
// cursor stays where it was.
void enter_alt_screen(user_record* user)
{
    interp_state* st = user->window.interp;
    if (st->alt)
        return;
    save_cursor(user);
    const window_part& w = user->window;
    st->main_rows = w.rows;
    st->main_cols = w.cols;
    st->main_cells.resize(static_cast<std::size_t>(w.rows) * w.cols);
    for (int r = 0; r < w.rows; ++r)
        for (int c = 0; c < w.cols; ++c)
            st->main_cells[static_cast<std::size_t>(r) * w.cols + c] = w.lines[r][c];
    st->alt = true;
    erase_screen(user, 2);
}

void leave_alt_screen(user_record* user)
{
    interp_state* st = user->window.interp;
    if (!st->alt)
        return;
    st->alt = false;
    for (int r = 0; r < user->window.rows; ++r)
        for (int c = 0; c < user->window.cols; ++c) {
            bool kept = r < st->main_rows && c < st->main_cols;
            cell_t cell = kept ? st->main_cells[static_cast<std::size_t>(r) * st->main_cols + c]
                               : BLANK_CELL;
            if (c == user->window.cols - 1 && cell_width(cell) == 2)
                cell = BLANK_CELL;   // its right half did not fit
            user->window.lines[r][c] = cell;
        }
    st->main_cells.clear();
    st->main_cells.shrink_to_fit();
    redraw_term(user, 0);
    restore_cursor(user);
}

// The program that ran in the window is gone (murmo turns the line wrap
// off): whatever it left set is put back.
void end_of_program(user_record* user)
{
    interp_state* st = user->window.interp;
    leave_alt_screen(user);
    if (st->cursor_hidden) {
        st->cursor_hidden = false;
        cursor_term(user, true);
    }
    set_pen(st, cell_style{});
    set_scroll_region(user, 0, user->window.rows - 1);
}

void set_private_mode(user_record* user, int mode, bool on)
{
    interp_state* st = user->window.interp;
    if (mode == MODE_AUTOWRAP) {
        st->autowrap = on;
        st->wrap_pending = false;
        if (!on)
            end_of_program(user);
    } else if (mode == MODE_CURSOR) {
        st->cursor_hidden = !on;
        cursor_term(user, on);
    } else if (mode == MODE_ALT_SCREEN) {
        if (on)
            enter_alt_screen(user);
        else
            leave_alt_screen(user);
    }
}

// --- colours and attributes -----------------------------------------------

// ESC [ 38 ; 5 ; n m and its background twin: the colour index, or -1.
// `i` is left on the last argument used.
int extended_colour(const interp_state* st, int& i)
{
    if (i + 1 > st->argc)
        return -1;
    if (st->args[i + 1] == 5 && i + 2 <= st->argc) {
        i += 2;
        return st->args[i] < 256 ? st->args[i] : -1;
    }
    if (st->args[i + 1] == 2 && i + 4 <= st->argc) {   // direct colour: not kept
        i += 4;
        return -1;
    }
    ++i;
    return -1;
}

void select_rendition(interp_state* st)
{
    cell_style s = st->style;
    for (int i = 0; i <= st->argc; ++i) {
        int a = st->args[i];
        if (a == 0) {
            s = cell_style{};
        } else if (a == 1) {
            s.attrs |= STYLE_BOLD;
        } else if (a == 4) {
            s.attrs |= STYLE_UNDERLINE;
        } else if (a == 7) {
            s.attrs |= STYLE_REVERSE;
        } else if (a == 22) {
            s.attrs &= ~STYLE_BOLD;
        } else if (a == 24) {
            s.attrs &= ~STYLE_UNDERLINE;
        } else if (a == 27) {
            s.attrs &= ~STYLE_REVERSE;
        } else if (a >= 30 && a <= 37) {
            s.fg = static_cast<std::uint16_t>(1 + a - 30);
        } else if (a >= 40 && a <= 47) {
            s.bg = static_cast<std::uint16_t>(1 + a - 40);
        } else if (a >= 90 && a <= 97) {
            s.fg = static_cast<std::uint16_t>(1 + 8 + a - 90);
        } else if (a >= 100 && a <= 107) {
            s.bg = static_cast<std::uint16_t>(1 + 8 + a - 100);
        } else if (a == 39) {
            s.fg = 0;
        } else if (a == 49) {
            s.bg = 0;
        } else if (a == 38 || a == 48) {
            int n = extended_colour(st, i);
            if (n >= 0)
                (a == 38 ? s.fg : s.bg) = static_cast<std::uint16_t>(1 + n);
        }
    }
    set_pen(st, s);
}

// --- sequences --------------------------------------------------------------

void reverse_index(user_record* user)
{
    if (user->window.y == user->window.scroll_top)
        rev_scroll_term(user);
    else if (user->window.y > 0)
        move_term(user, user->window.y - 1, user->window.x);
}

// Up and down stop at the scroll region's edge when the cursor is inside.
void cursor_up(user_record* user, int n)
{
    int top = user->window.y >= user->window.scroll_top ? user->window.scroll_top : 0;
    move_term(user, user->window.y - n > top ? user->window.y - n : top, user->window.x);
}

void cursor_down(user_record* user, int n)
{
    const window_part& w = user->window;
    const int bottom = w.y <= w.scroll_bottom ? w.scroll_bottom : w.rows - 1;
    move_term(user, w.y + n < bottom ? w.y + n : bottom, w.x);
}

void set_margins(user_record* user, int a0, int a1)
{
    int top = arg_lowered(a0);
    int bottom = a1 > 0 ? a1 - 1 : user->window.rows - 1;
    if (bottom >= user->window.rows)
        bottom = user->window.rows - 1;
    if (top >= bottom)
        return;   // no region: nothing changes, a pending wrap neither
    set_scroll_region(user, top, bottom);
    user->window.interp->wrap_pending = false;
    move_term(user, 0, 0);
}

// Outside the scroll region nothing happens, a pending wrap stays.
void line_shift(user_record* user, int n, bool insert)
{
    if (user->window.y < user->window.scroll_top || user->window.y > user->window.scroll_bottom)
        return;
    user->window.interp->wrap_pending = false;
    user->window.interp->last_char = 0;
    if (insert)
        add_line_term(user, n);
    else
        del_line_term(user, n);
    move_term(user, user->window.y, 0);
}

// Sequences that leave the cursor and the pending wrap alone: modes, the
// pen, erasing, saving the cursor. True when `c` was one.
bool still_final(user_record* user, unsigned char c, bool csi)
{
    interp_state* st = user->window.interp;
    int a0 = st->args[0];
    switch (c) {
    case 'h':
    case 'l':
        if (st->prefix == '?')
            for (int i = 0; i <= st->argc; ++i)
                set_private_mode(user, st->args[i], c == 'h');
        return true;
    case 'm':
        if (csi)
            select_rendition(st);
        return true;
    case 'J':
        erase_screen(user, csi ? a0 : 0);
        return true;
    case 'K':
        erase_line(user, csi ? a0 : 0);
        return true;
    case '7':
        if (!csi)
            save_cursor(user);
        return true;
    case '8':
        if (!csi)
            restore_cursor(user);
        return !csi;
    default:
        return false;
    }
}

// The final byte of a sequence. The letters also work after ESC alone, as
// they did for the first peers (ESC A moves up like ESC [ A), except '@',
// 'L' and 'P', which act only after ESC '['.
void final_byte(user_record* user, unsigned char c, bool csi)
{
    interp_state* st = user->window.interp;
    if (st->inter || (csi && st->prefix && st->prefix != '?'))
        return;   // a sequence of a kind this terminal does not have
    if (st->prefix == '?' && c != 'h' && c != 'l')
        return;
    if (still_final(user, c, csi))
        return;
    int a0 = st->args[0];
    int a1 = st->args[1];
    int n = a0 > 0 ? a0 : 1;
    if (std::strchr(csi ? "@ABCDHPS" : "ABCDHMS", c)) {   // they move or edit
        st->wrap_pending = false;
        st->last_char = 0;
    }
    switch (c) {
    case '@':
        if (csi)
            add_char_term(user, n);
        break;
    case 'A':
        cursor_up(user, n);
        break;
    case 'B':
        cursor_down(user, n);
        break;
    case 'C':
        move_term(user, user->window.y, user->window.x + n);
        break;
    case 'D':
        move_term(user, user->window.y, user->window.x > n ? user->window.x - n : 0);
        break;
    case 'H':
        move_term(user, arg_lowered(a0), arg_lowered(a1));
        break;
    case 'L':
        if (csi)
            line_shift(user, n, true);
        break;
    case 'M':
        if (csi)
            line_shift(user, n, false);
        else
            reverse_index(user);
        break;
    case 'P':
        if (csi)
            del_char_term(user, n);
        break;
    case 'S':
        for (int i = 0; i < n && i < user->window.rows; ++i)
            scroll_term(user);
        break;
    case 'r':
        set_margins(user, a0, a1);
        break;
    default:
        break;
    }
}

// A byte after ESC.
void escape_byte(user_record* user, unsigned char c)
{
    interp_state* st = user->window.interp;
    if (c == '[') {
        start_sequence(st, PARSE_CSI);
    } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
        st->parse = PARSE_STRING;   // OSC, DCS, SOS, PM, APC
    } else if (c >= 0x20 && c <= 0x2F) {
        st->inter = c;
        st->parse = PARSE_ESC_INTER;
    } else {
        st->parse = PARSE_TEXT;
        if (c >= 0x30 && c <= 0x7E && c != '?')
            final_byte(user, c, false);
    }
}

// A byte of a control sequence: parameters, intermediates, the final byte.
// Anything else (a control) ends the sequence unseen.
void csi_byte(user_record* user, unsigned char c)
{
    interp_state* st = user->window.interp;
    if (c >= '0' && c <= '9') {
        add_digit(st, c);
    } else if (c == ';' || c == ':') {
        if (st->argc < ARG_COUNT - 1)
            st->args[++st->argc] = 0;
    } else if (c >= '<' && c <= '?') {
        if (st->argc == 0 && st->args[0] == 0 && !st->prefix)
            st->prefix = c;
    } else if (c >= 0x20 && c <= 0x2F) {
        st->inter = c;
    } else if (c == ESC) {
        start_sequence(st, PARSE_ESC);   // a new sequence cuts this one short
    } else {
        st->parse = PARSE_TEXT;
        if (c >= 0x40 && c <= 0x7E)
            final_byte(user, c, true);
    }
}

// A byte of a string (a window title and the like): consumed unseen up to
// BEL or ESC '\\'. No string holds a line end: one ends a runaway string
// (a stray ESC ']' from a party) and then acts as usual, so that a line is
// hidden at most.
void string_byte(user_record* user, unsigned char c)
{
    interp_state* st = user->window.interp;
    if (c == 0x0A || c == 0x0D) {
        st->parse = PARSE_TEXT;
        show_text_byte(user, c);
    } else if (st->parse == PARSE_STRING_ESC && c != '\\') {
        // ESC and anything else: the string ends, a new sequence begins.
        start_sequence(st, PARSE_ESC);
        escape_byte(user, c);
    } else if (st->parse == PARSE_STRING_ESC || c == 0x07 || c == CAN || c == SUB) {
        st->parse = PARSE_TEXT;
    } else {
        st->parse = c == ESC ? PARSE_STRING_ESC : PARSE_STRING;
    }
}

void show_sequence_byte(user_record* user, unsigned char c)
{
    interp_state* st = user->window.interp;
    switch (st->parse) {
    case PARSE_ESC:
        escape_byte(user, c);
        break;
    case PARSE_ESC_INTER:
        if (c < 0x20 || c > 0x2F)
            st->parse = PARSE_TEXT;   // the final byte: a character set and the like
        break;
    case PARSE_CSI:
        csi_byte(user, c);
        break;
    default:
        string_byte(user, c);
        break;
    }
}

// Outside a UTF-8 locale nothing above ASCII can be shown, but no
// character is lost: each is one '?'. A UTF-8 sequence is one character;
// a byte outside one is a character of an 8-bit set (0xA0 to 0xFD: a cut
// sequence's first byte too), while 0x80 to 0x9F (controls there) and
// 0xFE, 0xFF (never text) stay what they were.
void show_legacy_byte(user_record* user, unsigned char c)
{
    utf8_decoder* d = &user->window.interp->utf8;
    bool cut = d->left > 0 && (c & 0xC0) != 0x80;
    int r = utf8_feed(d, c);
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
// UTF-8 mode it goes to the decoder; a malformed or cut sequence and a
// byte that starts none show one replacement mark each, except 0xFE and
// 0xFF (never text: the erase character of this system's peers).
void show_high_byte(user_record* user, unsigned char c)
{
    if (!utf8_mode) {
        show_legacy_byte(user, c);
        return;
    }
    utf8_decoder* d = &user->window.interp->utf8;
    bool cut = d->left > 0 && (c & 0xC0) != 0x80;
    int r = utf8_feed(d, c);
    if (cut)
        show_malformed(user);
    if (r >= 0)
        show_char(user, static_cast<char32_t>(r));
    else if (r == UTF8_INVALID)
        show_malformed(user);
    else if (r == UTF8_NOT_TAKEN && c >= 0x80 && c < 0xFE && !is_edit_byte(user, c))
        show_malformed(user);
    else if (r == UTF8_NOT_TAKEN)
        show_text_byte(user, c);
}

// Printable ASCII away from the margin goes on in one run; returns the
// bytes taken (0: the first byte needs the slow path).
int show_ascii_run(user_record* user, const unsigned char* data, int n)
{
    interp_state* st = user->window.interp;
    int k = addstr_term(user, data, n, st->pen);
    if (k > 0) {
        st->last_y = user->window.y;
        st->last_x = user->window.x - 1;
        st->last_char = data[k - 1] | st->pen;
        st->wrap_pending = false;
    }
    return k;
}

}  // namespace

void show_input(user_record* user, const unsigned char* data, int n)
{
    if (!user->window.lines)
        return;
    interp_state* st = state_of(user);
    history_text_arrives(user);
    for (int i = 0; i < n; ++i) {
        unsigned char c = data[i];
        if (st->parse != PARSE_TEXT) {
            show_sequence_byte(user, c);
        } else if (c < 0x80 && st->utf8.left == 0) {
            int k = is_printable(c) ? show_ascii_run(user, data + i, n - i) : 0;
            if (k > 0)
                i += k - 1;
            else
                show_text_byte(user, c);
        } else {
            show_high_byte(user, c);
        }
    }
    flush_term(user);
}

int wrap_word(user_record* user)
{
    int x = user->window.x;
    int look = x / 2 < WRAP_BUF_SIZE ? x / 2 : WRAP_BUF_SIZE;
    cell_t* row = user->window.lines[user->window.y];

    int i = 1;
    while (i < look && row[x - i] != BLANK_CELL)
        ++i;
    if (i >= look)
        return -1;

    int kept = i - 1;
    for (int k = 0; k < kept; ++k)
        wrap_buf[k] = row[x - i + 1 + k];
    move_term(user, user->window.y, x - i);
    clreol_term(user);
    transcript_margin(user, true);
    newline_term(user);
    for (int k = 0; k < kept; ++k)
        if (wrap_buf[k] != WIDE_TAIL)
            addch_term(user, static_cast<int>(wrap_buf[k]));
    return 0;
}

bool interp_in_sequence(const user_record* user)
{
    return user->window.interp && user->window.interp->parse != PARSE_TEXT;
}

bool interp_autowrap(const user_record* user)
{
    return user->window.interp && user->window.interp->autowrap;
}

bool interp_alt_screen(const user_record* user)
{
    return user->window.interp && user->window.interp->alt;
}

void interp_free(user_record* user)
{
    delete user->window.interp;
    user->window.interp = nullptr;
}
