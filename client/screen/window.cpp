// The terminal layer: editing operations on a user's window. The text buffer
// is the truth; each operation mirrors the cells it changed on the display.
#define NCURSES_NOMACROS 1   // keep curses' move()/addch() macros away from display_ops

#include "client/screen/window.h"

#include <termios.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "client/core/error.h"
#include "client/core/user.h"
#include "client/screen/cell.h"
#include "common/version.h"
#include "client/screen/curses_display.h"
#include "client/screen/history.h"
#include "client/screen/interpreter.h"
#include "client/screen/overlay.h"
#include "client/screen/region.h"
#include "client/screen/term_draw.h"
#include "client/screen/text_chars.h"
#include "client/screen/transcript.h"

using namespace term_draw;

// Empty until init_term fills it; each d_ helper skips a null entry, so operations still keep the
// buffer current with no display.
display_ops_table display_ops;
int display_kind = DISPLAY_NONE;
// Read from descriptor 0 by init_term; the erase and kill characters come from here.
struct termios saved_modes;
// False until hold_flush_term(true); until then each flush draws at once.
bool term_draw::flush_held = false;

namespace {

constexpr int DEFAULT_ROWS = 24;
constexpr int DEFAULT_COLS = 80;
constexpr int TAB_WIDTH = 8;

// Clearing to the end of a display row would then erase past the region's right edge.
bool narrowed(const user_record* u)
{
    return u->window.cols < u->window.win_cols;
}

// When either dimension is smaller, whole-display scrolls and clears would touch cells outside the
// region.
bool restricted(const user_record* u)
{
    return u->window.rows < u->window.win_rows || u->window.cols < u->window.win_cols;
}

bool whole_scroll_region(const user_record* u)
{
    return u->window.scroll_top == 0 && u->window.scroll_bottom == u->window.rows - 1;
}

using cell_run = std::vector<cell_t>;

// Copy of cells [from, to) taken before an edit, so draw_changes redraws only the cells that
// differ.
cell_run snapshot(const cell_t* line, int from, int to)
{
    return cell_run(line + from, line + to);
}

// Draws the cells of buffer row `row` in [from, to) that differ from `old`
// (old[0] is the former cell `from`), then returns the display's cursor to
// the record's cursor. A right half is drawn with its left half.
void draw_changes(user_record* u, int row, int from, int to, const cell_run& old)
{
    // at is where the display's cursor is known to be; on the cursor row it starts at x, elsewhere
    // -1 forces a move. Example: with cells 5, 6 and 9 changed on that row, it moves to 5, draws 5
    // and 6 without moving, then moves to 9.
    int at = (row == u->window.y) ? u->window.x : -1;
    bool drew = false;
    for (int c = from; c < to; ++c) {
        cell_t cell = u->window.lines[row][c];
        // A right half is skipped: drawing its wide left half covers both columns.
        if (cell == old[c - from] || cell == WIDE_TAIL)
            continue;
        if (at != c)
            d_move(u, row, c);
        d_addch(u, static_cast<int>(cell));
        at = c + (cell_width(cell) == 2 ? 2 : 1);
        drew = true;
    }
    // The cursor is put back only if drawing moved it.
    if (drew)
        d_move(u, u->window.y, u->window.x);
}

// Restores a cursor saved before a helper moved it, keeping at_edge.
void return_cursor(user_record* u, int y, int x, std::uint8_t at_edge)
{
    // move_term recomputes at_edge from the column, so the saved flag is put back afterwards.
    move_term(u, y, x);
    u->window.at_edge = at_edge;
}

// Rotates rows [top, bottom] by n: up (n > 0) or down (n < 0).
void rotate_rows(user_record* u, int top, int bottom, int n)
{
    // Example: top 2, bottom 5, n 1 gives span 4; rows 2 to 4 take the old rows 3 to 5, and the
    // old row 2 ends at row 5 for the caller to blank. n -1 becomes 3, so row 2 takes the old row
    // 5.
    int span = bottom - top + 1;
    if (span <= 1)
        return;
    n %= span;
    if (n < 0)
        n += span;
    if (n == 0)
        return;
    // Only row pointers move, no cells are copied; if allocation fails the rows stay as they were.
    cell_t** tmp = static_cast<cell_t**>(std::malloc(sizeof(cell_t*) * span));
    if (!tmp)
        return;
    for (int i = 0; i < span; ++i)
        tmp[i] = u->window.lines[top + (i + n) % span];
    for (int i = 0; i < span; ++i)
        u->window.lines[top + i] = tmp[i];
    std::free(tmp);
}

}  // namespace

namespace term_draw {

bool check_window(user_record* u)
{
    // A window size of zero means no buffer, so nothing can be repaired.
    if (!u || !u->window.lines || u->window.win_rows == 0 || u->window.win_cols == 0)
        return false;
    window_part& w = u->window;
    // A zero or oversized region becomes the whole window; the cursor is pulled to the nearest
    // edge; a scroll region that is out of range or inverted becomes all rows.
    if (w.rows == 0 || w.rows > w.win_rows)
        w.rows = w.win_rows;
    if (w.cols == 0 || w.cols > w.win_cols)
        w.cols = w.win_cols;
    if (w.y < 0 || w.y >= w.rows)
        w.y = w.y < 0 ? 0 : w.rows - 1;
    if (w.x < 0 || w.x >= w.cols)
        w.x = w.x < 0 ? 0 : w.cols - 1;
    if (w.scroll_top < 0 || w.scroll_top > w.scroll_bottom || w.scroll_bottom >= w.rows) {
        w.scroll_top = 0;
        w.scroll_bottom = w.rows - 1;
    }
    return true;
}

void place_cursor(user_record* u, int row, int col)
{
    // The transcript is told while y still names the old row, so it writes that row before the
    // cursor leaves.
    if (row != u->window.y)
        transcript_leave(u);
    d_move(u, row, col);
    u->window.y = row;
    u->window.x = col;
}

bool break_wide(user_record* u, int row, int col)
{
    cell_t* line = u->window.lines[row];
    // Column 0 cannot hold a right half, and a column at or past win_cols is out of the row.
    if (col <= 0 || col >= u->window.win_cols || line[col] != WIDE_TAIL)
        return false;
    line[col - 1] = BLANK_CELL;
    line[col] = BLANK_CELL;
    // The display's cursor ends after the two blanks, at col + 1.
    d_move(u, row, col - 1);
    d_addch(u, ' ');
    d_addch(u, ' ');
    return true;
}

}  // namespace term_draw

void init_term()
{
    if (tcgetattr(0, &saved_modes) < 0) {
        show_error("tcgetattr failed");
        bail(1);
    }
    me->term_erase = saved_modes.c_cc[VERASE];
    me->stream.edit_rub = 0xFE;
    me->stream.edit_kill = saved_modes.c_cc[VKILL];
    me->stream.edit_word = 0x17;

    // Every entry is set except rev_scroll, so reverse scrolls always redraw from the top of the
    // scroll region.
    display_ops = display_ops_table{.open = open_curses,
                                    .close = close_curses,
                                    .addch = addch_curses,
                                    .move = move_curses,
                                    .clreol = clreol_curses,
                                    .clreos = clreos_curses,
                                    .scroll = scroll_curses,
                                    .rev_scroll = nullptr,
                                    .flush = flush_curses,
                                    .addstr = addstr_curses,
                                    .retitle = retitle_curses,
                                    .stage = stage_curses,
                                    .update = update_curses,
                                    .cursor = cursor_curses,
                                    .hold = hold_curses};
    init_curses();
    display_kind = DISPLAY_CURSES;

    char title[64];
    std::snprintf(title, sizeof title, "Murmo version %d.%d (%d)", VERSION_MAJOR, VERSION_MINOR,
                  VERSION_PATCH);
    // If the local window cannot open, curses is shut down and the table emptied before reporting.
    if (open_term(me, title) != 0) {
        end_term();
        errno = 0;
        show_error("init_term: open_term() failed");
        bail(0);
    }
}

void end_term()
{
    if (display_kind == DISPLAY_CURSES)
        end_curses();
    display_kind = DISPLAY_NONE;
    display_ops = display_ops_table{};
}

int open_term(user_record* user, const char* title)
{
    // A new window takes the room of the oldest window of a party that left.
    while (display_ops.open && display_ops.open(user, title ? title : "") != 0)
        if (!drop_oldest_gone())
            return -1;
    user->window.at_edge = 0;
    // A record without a buffer gets a 24 by 80 one through resize_win; one that has a buffer
    // keeps its text and the cursor goes home.
    if (!user->window.lines) {
        user->window.y = user->window.x = 0;
        resize_win(user, DEFAULT_ROWS, DEFAULT_COLS);
    } else {
        move_term(user, 0, 0);
    }
    return 0;
}

void close_term(user_record* user)
{
    // The interpreter is freed even for a record without a buffer; everything after needs one.
    if (user)
        interp_free(user);
    if (!user || !user->window.lines)
        return;
    // The transcript stops first, because it may write the unfinished cursor row from the buffer
    // about to be freed; rows are freed up to win_rows because the buffer has the window's size.
    transcript_stop(user);
    history_free(user);
    if (display_ops.close)
        display_ops.close(user);
    for (int r = 0; r < user->window.win_rows; ++r)
        std::free(user->window.lines[r]);
    std::free(user->window.lines);
    user->window.lines = nullptr;
    user->window.rows = user->window.cols = user->window.win_rows = user->window.win_cols = 0;
    user->window.y = user->window.x = 0;
    user->window.at_edge = 0;
    user->window.scroll_top = user->window.scroll_bottom = 0;
    user->window.region_on = 0;
}

void addch_term(user_record* user, int c)
{
    if (c < 0)
        return;
    int w = cell_width(static_cast<cell_t>(c));
    // Characters with no positive width (controls, joining marks) write nothing here; marks go
    // through add_mark_term.
    if (w <= 0 || !check_window(user))
        return;
    int y = user->window.y, x = user->window.x;
    // Example: on an 80-column row at column 79, a wide character would need columns 79 and 80, so
    // it is dropped and the cursor stays.
    if (x + w > user->window.cols)
        return;   // a wide character is never split by the margin
    cell_t* line = user->window.lines[y];
    // A wide character partly overwritten loses its other half.
    if (line[x] == WIDE_TAIL || (x + w < user->window.win_cols && line[x + w] == WIDE_TAIL)) {
        break_wide(user, y, x);
        break_wide(user, y, x + w);
        d_move(user, y, x);
    }
    d_addch(user, c);
    line[x] = static_cast<cell_t>(c);
    if (w == 2)
        line[x + 1] = WIDE_TAIL;
    transcript_wrote(user);
    user->window.x = x + w;
    // The cursor stays on the last column with at_edge set, standing logically past it. In a
    // narrowed region the display's cursor would be outside the region, so it is moved back.
    if (user->window.x >= user->window.cols) {
        user->window.at_edge = 1;
        user->window.x = user->window.cols - 1;
        if (narrowed(user))
            d_move(user, user->window.y, user->window.x);
    } else {
        user->window.at_edge = 0;
    }
}

int addstr_term(user_record* user, const unsigned char* text, int n, cell_t style)
{
    if (n <= 0 || !check_window(user))
        return 0;
    int y = user->window.y, x = user->window.x;
    // The run never reaches the last column, so x + k stays inside the row and at_edge can be
    // cleared; the last column is left to addch_term. With 80 columns and x at 70, at most 9 bytes
    // are written.
    int room = user->window.cols - 1 - x;
    if (n > room)
        n = room;
    cell_t* line = user->window.lines[y];
    int k = 0;
    // Each byte is one cell; the run ends at the first byte that is not printable, and the count
    // returned tells the caller where to go on.
    while (k < n && is_printable(text[k]))
        ++k;
    if (k <= 0)
        return 0;
    // Only the ends of the run can cut a wide character in two.
    if (line[x] == WIDE_TAIL || line[x + k] == WIDE_TAIL) {
        break_wide(user, y, x);
        break_wide(user, y, x + k);
        d_move(user, y, x);
    }
    d_addstr(user, text, k, style);
    for (int i = 0; i < k; ++i)
        line[x + i] = text[i] | style;
    transcript_wrote(user);
    user->window.x = x + k;
    user->window.at_edge = 0;
    return k;
}

void move_term(user_record* user, int row, int col)
{
    if (!check_window(user))
        return;
    // A column past the end puts the cursor on the last column with at_edge set, as if a character
    // had just been written there; tab_term uses this.
    if (row < 0 || row >= user->window.rows)
        row = user->window.rows - 1;
    if (col < 0 || col >= user->window.cols) {
        col = user->window.cols - 1;
        user->window.at_edge = 1;
    } else {
        user->window.at_edge = 0;
    }
    place_cursor(user, row, col);
}

void clreol_term(user_record* user)
{
    if (!check_window(user))
        return;
    cell_t* line = user->window.lines[user->window.y];
    // On a right half, the whole wide character is blanked first, and the display's cursor is
    // brought back from where break_wide left it.
    if (break_wide(user, user->window.y, user->window.x))
        d_move(user, user->window.y, user->window.x);
    if (narrowed(user)) {
        // Leave the region's border alone: draw blanks over what showed text.
        cell_run old = snapshot(line, user->window.x, user->window.cols);
        blank_cells(line, user->window.x, user->window.cols);
        draw_changes(user, user->window.y, user->window.x, user->window.cols, old);
    } else {
        blank_cells(line, user->window.x, user->window.cols);
        d_clreol(user);
    }
}

void clreos_term(user_record* user)
{
    if (!check_window(user))
        return;
    // A restricted region is cleared row by row through clreol_term so no cell outside it is
    // touched; the cursor and at_edge are restored after.
    if (restricted(user)) {
        int y = user->window.y, x = user->window.x;
        std::uint8_t edge = user->window.at_edge;
        clreol_term(user);
        for (int r = y + 1; r < user->window.rows; ++r) {
            move_term(user, r, 0);
            clreol_term(user);
        }
        if (user->window.y != y || user->window.x != x)
            return_cursor(user, y, x, edge);
        return;
    }
    if (break_wide(user, user->window.y, user->window.x))
        d_move(user, user->window.y, user->window.x);
    // The display clears first; the buffer is then blanked to match, from the cursor to the end.
    d_clreos(user);
    blank_cells(user->window.lines[user->window.y], user->window.x, user->window.cols);
    for (int r = user->window.y + 1; r < user->window.rows; ++r)
        blank_cells(user->window.lines[r], 0, user->window.cols);
}

// Clears the single row `row` of a one-row scroll region.
static void clear_one_row(user_record* user, int row)
{
    // A one-row scroll region has nothing to move, so a scroll just blanks that row.
    int y = user->window.y, x = user->window.x;
    std::uint8_t edge = user->window.at_edge;
    move_term(user, row, 0);
    clreol_term(user);
    return_cursor(user, y, x, edge);
}

void scroll_term(user_record* user)
{
    if (!check_window(user))
        return;
    // The cursor row's text is about to move, so the transcript writes it first.
    transcript_leave(user);
    int top = user->window.scroll_top, bottom = user->window.scroll_bottom;
    if (top >= bottom) {
        clear_one_row(user, top);
        return;
    }
    // The old top row rotates to the bottom; it goes to history before being blanked, and only
    // when the scroll region starts at row 0 and no local region or alternate screen is active.
    rotate_rows(user, top, bottom, 1);
    if (top == 0 && !user->window.region_on && !interp_alt_screen(user))
        history_save_row(user, user->window.lines[bottom], user->window.cols);
    blank_cells(user->window.lines[bottom], 0, user->window.cols);
    // The display can scroll only when the region is the whole window and the scroll region covers
    // it; otherwise the rows are redrawn from the top of the scroll region.
    if (display_ops.scroll && !restricted(user) && whole_scroll_region(user))
        display_ops.scroll(user);
    else
        redraw_term(user, top);
}

void rev_scroll_term(user_record* user)
{
    if (!check_window(user))
        return;
    transcript_leave(user);
    int top = user->window.scroll_top, bottom = user->window.scroll_bottom;
    if (top >= bottom) {
        clear_one_row(user, top);
        return;
    }
    rotate_rows(user, top, bottom, -1);
    blank_cells(user->window.lines[top], 0, user->window.cols);
    if (display_ops.rev_scroll && !restricted(user) && whole_scroll_region(user))
        display_ops.rev_scroll(user);
    else
        redraw_term(user, top);
}

void flush_term(user_record* user)
{
    d_flush(user);
}

void hold_flush_term(bool held)
{
    // While held, d_flush only stages windows instead of drawing them.
    flush_held = held;
    if (display_ops.hold)
        display_ops.hold(held);
}

void update_term()
{
    if (display_ops.update)
        display_ops.update();
}

// Erases the wide character whose right half is at column `tail`: both
// cells become blank and the cursor goes to its left half.
static void rub_wide(user_record* user, int tail)
{
    break_wide(user, user->window.y, tail);
    move_term(user, user->window.y, tail - 1);
}

void rub_term(user_record* user)
{
    if (!check_window(user))
        return;
    const cell_t* line = user->window.lines[user->window.y];
    // Normally the cell before the cursor; with at_edge it is the cursor's own cell, the one just
    // written. With 80 columns, at_edge and x 79, cell 79 is erased.
    int last = user->window.at_edge ? user->window.x : user->window.x - 1;   // the cell to erase
    if (last > 0 && line[last] == WIDE_TAIL) {
        rub_wide(user, last);
        return;
    }
    // Writing the blank on the last column sets at_edge again, so it is cleared to leave the
    // cursor on the erased cell.
    if (user->window.at_edge) {
        addch_term(user, ' ');   // stays on the last column
        user->window.at_edge = 0;
        return;
    }
    if (user->window.x == 0)
        return;
    // Back one cell, write a blank (which advances the cursor), then back again.
    move_term(user, user->window.y, user->window.x - 1);
    addch_term(user, ' ');
    move_term(user, user->window.y, user->window.x - 1);
}

int word_term(user_record* user)
{
    if (!check_window(user))
        return 0;
    // After a character on the last column the cursor logically stands
    // past it, so that character belongs to the word too.
    int cur = user->window.at_edge ? user->window.cols : user->window.x;
    const cell_t* line = user->window.lines[user->window.y];
    int i = cur - 1;
    // Skips blanks before the cursor, then the word. Example: "ab cd  " with the cursor at 7 stops
    // at column 2, so columns 3 to 6 are cleared and 4 is returned, counting the trailing blanks.
    while (i >= 0 && line[i] == BLANK_CELL)
        --i;
    while (i >= 0 && line[i] != BLANK_CELL)
        --i;
    int start = i + 1;
    // Zero only at column 0 without at_edge; a row of blanks before the cursor is still cleared.
    if (start >= cur)
        return 0;
    move_term(user, user->window.y, start);
    clreol_term(user);
    return cur - start;
}

void kill_term(user_record* user)
{
    if (!check_window(user))
        return;
    // At column 0 there is nothing before the cursor unless at_edge marks the one cell of a
    // one-column region.
    if (user->window.x > 0 || user->window.at_edge) {
        move_term(user, user->window.y, 0);
        clreol_term(user);
    }
}

void tab_term(user_record* user)
{
    if (!check_window(user))
        return;
    if (user->window.at_edge)
        return;
    // The next multiple of 8: x 13 gives 16; x 75 on 80 columns gives 80, which move_term turns
    // into the last column with at_edge.
    int next = (user->window.x / TAB_WIDTH + 1) * TAB_WIDTH;
    move_term(user, user->window.y, next);   // past the last column: stops there, at_edge set
}

void newline_term(user_record* user)
{
    if (!check_window(user))
        return;
    // Called while y is still the finished row, before any scroll or move.
    transcript_newline(user);
    bool scrolls = user->flags & FLAG_SCROLL;
    int next = user->window.y + 1;
    // Raw mode behaves like a terminal line feed: the column is kept and nothing is cleared.
    if (user->flags & FLAG_RAW) {
        // The bottom of the scroll region scrolls it; below it the last
        // row is as far as the cursor goes.
        if (user->window.y == user->window.scroll_bottom) {
            if (scrolls)
                scroll_term(user);
        } else if (next < user->window.rows) {
            move_term(user, next, user->window.x);
        }
        return;
    }
    // Past the last row, a scrolling window scrolls and goes to column 0; a wrapping window goes
    // back to row 0.
    if (next >= user->window.rows) {
        if (scrolls) {
            scroll_term(user);
            move_term(user, user->window.y, 0);
            return;
        }
        next = 0;
    }
    // The row after the new one is cleared too, so a blank row separates the newest text from the
    // oldest. With 24 rows in a wrapping window at row 23, next is 0 and row 1 is cleared as well;
    // in a scrolling window on the last row, row 0 keeps its text.
    int after = next + 1 >= user->window.rows ? 0 : next + 1;
    if (!scrolls)   // a wrapping window writes over its oldest rows
        history_save_overwritten(user, next, after);
    if (!(after == 0 && scrolls) && after != next) {
        move_term(user, after, 0);
        clreol_term(user);
    }
    move_term(user, next, 0);
    clreol_term(user);
}

namespace {

// Inserts (n > 0) or deletes (n < 0) |n| rows at the cursor row: the rows
// from there to the bottom of the scroll region move, and the rows they
// free are blanked. One row at the top of a whole-window scroll region
// scrolls.
void shift_lines(user_record* user, int n)
{
    if (!check_window(user))
        return;
    int y = user->window.y, bottom = user->window.scroll_bottom;
    if (y < user->window.scroll_top || y > bottom)
        return;
    bool insert = n > 0;
    int count = insert ? n : -n;
    if (count < 1)
        count = 1;
    transcript_leave(user);
    // One row at the top of a whole-window scroll region is exactly a scroll, so it gets history
    // and the display's scroll.
    if (count == 1 && y == 0 && whole_scroll_region(user)) {
        if (insert)
            rev_scroll_term(user);
        else
            scroll_term(user);
        return;
    }
    int span = bottom - y + 1;
    // Capped at the rows from the cursor to the bottom: y 20, bottom 23 and count 10 gives 4, all
    // blanked.
    if (count > span)
        count = span;
    // An insert rotates down, bringing the bottom rows to y to be blanked; a delete rotates up,
    // leaving the rows to blank at the bottom.
    rotate_rows(user, y, bottom, insert ? -count : count);
    int first = insert ? y : bottom - count + 1;
    for (int r = first; r < first + count; ++r)
        blank_cells(user->window.lines[r], 0, user->window.cols);
    redraw_term(user, y);
}

}  // namespace

void add_line_term(user_record* user, int n)
{
    shift_lines(user, n < 1 ? 1 : n);
}

void del_line_term(user_record* user, int n)
{
    shift_lines(user, n < 1 ? -1 : -n);
}

void erase_cells_term(user_record* user, int row, int from, int to)
{
    if (!check_window(user) || row < 0 || row >= user->window.rows)
        return;
    from = from < 0 ? 0 : from;
    to = to > user->window.cols ? user->window.cols : to;
    if (from >= to)
        return;
    cell_t* line = user->window.lines[row];
    // Widened so a wide character cut by either end is erased whole.
    if (from > 0 && line[from] == WIDE_TAIL)
        --from;
    if (to < user->window.win_cols && line[to] == WIDE_TAIL)
        ++to;
    cell_run old = snapshot(line, from, to);
    blank_cells(line, from, to);
    draw_changes(user, row, from, to, old);
}

void cursor_term(user_record* user, bool shown)
{
    if (display_ops.cursor)
        display_ops.cursor(user, shown);
}

void add_char_term(user_record* user, int n)
{
    if (!check_window(user))
        return;
    if (n < 1)
        n = 1;
    cell_t* line = user->window.lines[user->window.y];
    int x = user->window.x, cols = user->window.cols;
    if (break_wide(user, user->window.y, x))
        d_move(user, user->window.y, x);
    // The stretch that survives the shift: [x, cols - n), trailing blanks
    // cut; a wide character that would lose its right half is lost whole.
    int end = cols - n;
    // Example: 10 columns, n 2, x 3 gives end 8; if column 8 is a right half, its left half at 7
    // would land on column 9 without room for its right half, so end becomes 7.
    if (end > x && line[end] == WIDE_TAIL)
        --end;
    while (end > x && line[end - 1] == BLANK_CELL)
        --end;
    int k = end - x;
    if (k <= 0) {
        clreol_term(user);
        return;
    }
    cell_run old = snapshot(line, x, cols);
    // Copied from right to left because the target overlaps the source on its right.
    for (int c = x + k - 1; c >= x; --c)
        line[c + n] = line[c];
    blank_cells(line, x, x + n);
    // Everything after the moved cells is blanked, including trimmed blanks and a dropped wide
    // character.
    blank_cells(line, x + n + k, cols);
    draw_changes(user, user->window.y, x, cols, old);
}

void del_char_term(user_record* user, int n)
{
    if (!check_window(user))
        return;
    if (n < 1)
        n = 1;
    cell_t* line = user->window.lines[user->window.y];
    int x = user->window.x, cols = user->window.cols;
    if (break_wide(user, user->window.y, x))
        d_move(user, user->window.y, x);
    // Deleting the rest of the row or more is a clear to the end of the row.
    if (n >= cols - x) {
        clreol_term(user);
        return;
    }
    // A right half whose left half is deleted counts as a blank.
    int from = x + n;
    bool orphan = line[from] == WIDE_TAIL;
    int end = cols;
    // Trailing blanks are not moved, and an orphaned right half that is last in the run is dropped
    // like a blank.
    while (end > from && (line[end - 1] == BLANK_CELL || (orphan && end - 1 == from)))
        --end;
    int k = end - from;
    if (k <= 0) {
        clreol_term(user);
        return;
    }
    cell_run old = snapshot(line, x, cols);
    if (orphan)
        line[from] = BLANK_CELL;
    // Left to right is correct here because each source cell lies n cells to the right of its
    // target.
    for (int c = x; c < x + k; ++c)
        line[c] = line[c + n];
    blank_cells(line, x + k, x + k + n);
    draw_changes(user, user->window.y, x, cols, old);
}

void redraw_term(user_record* user, int row)
{
    if (!check_window(user))
        return;
    if (row < 0)
        row = 0;
    history_view_lost(user);
    // Every row to win_rows and every column to win_cols, so cells outside a region are drawn as
    // well.
    for (int r = row; r < user->window.win_rows; ++r) {
        d_move(user, r, 0);
        d_clreol(user);
        const cell_t* line = user->window.lines[r];
        int pending = 0;
        for (int c = 0; c < user->window.win_cols; ++c) {
            // A right half is skipped only after a wide left half; an orphaned one is drawn as a
            // blank.
            if (line[c] == WIDE_TAIL && c > 0 && cell_width(line[c - 1]) == 2)
                continue;   // drawn with its left half
            if (line[c] == BLANK_CELL || line[c] == WIDE_TAIL) {
                ++pending;
                continue;
            }
            // More than 3 blanks are skipped with a move, fewer are drawn as spaces: 5 blanks cost
            // one move, 2 cost two spaces. Trailing blanks are never drawn because the row was
            // cleared.
            if (pending > 3)
                d_move(user, r, c);
            else
                for (; pending > 0; --pending)
                    d_addch(user, ' ');
            pending = 0;
            d_addch(user, static_cast<int>(line[c]));
        }
    }
    // The cursor goes home first: with a box open over the local window the
    // box is drawn last and may leave the cursor in itself, but any other
    // window must keep its cursor where its next character goes.
    d_move(user, user->window.y, user->window.x);
    // Only drawn: keys still pending belong to whatever is open once the
    // action that changed the screen has finished.
    overlay_hooks.draw_box();
}

void add_mark_term(user_record* user, int row, int col, char32_t mark)
{
    if (!check_window(user) || row < 0 || row >= user->window.rows || col < 0 ||
        col >= user->window.cols)
        return;
    cell_t& cell = user->window.lines[row][col];
    // A mark joins the wide character's left half, never its right half.
    if (cell == WIDE_TAIL)
        return;
    cell_t joined = add_mark(cell, mark);
    // add_mark returned the cell unchanged, so there is nothing to draw.
    if (joined == cell)
        return;
    cell = joined;
    transcript_wrote(user);
    d_move(user, row, col);
    d_addch(user, static_cast<int>(joined));
    d_move(user, user->window.y, user->window.x);
}

void redraw_all_terms()
{
    // Under curses, curses redraws its own windows; otherwise the local window is redrawn and
    // flushed first, then each connected party's.
    if (display_kind == DISPLAY_CURSES) {
        redisplay_curses();
        return;
    }
    if (me) {
        redraw_term(me, 0);
        flush_term(me);
    }
    for (user_record* u = connect_list; u; u = u->next) {
        redraw_term(u, 0);
        flush_term(u);
    }
}

void msg_term(user_record* user, const char* text)
{
    if (!check_window(user))
        return;
    // The row below the cursor, or row 0 from the last row; only the display is drawn, the buffer
    // is untouched, so the next redraw of that row removes the message.
    int row = user->window.y + 1 >= user->window.rows ? 0 : user->window.y + 1;
    int width = user->window.win_cols;
    int drawn = 0;
    d_move(user, row, 0);
    auto put = [&](char32_t c) {
        int w = text_char_width(c);
        // A character that does not fit is dropped but later narrower ones may still fit, so at
        // the full width the closing ']' is lost.
        if (w > 0 && drawn + w <= width) {
            d_addch(user, static_cast<int>(c));
            drawn += w;
        }
    };
    put('[');
    for (const char* p = text ? text : ""; char32_t c = next_text_char(&p);)
        put(c);
    put(']');
    if (drawn < width)
        d_clreol(user);
    d_move(user, user->window.y, user->window.x);
    d_flush(user);
}

int center(int width, int len)
{
    // Example: width 80 and length 10 give 35; anything as long as the width or longer starts at
    // 0.
    return width > len ? (width - len) / 2 : 0;
}

void set_raw_term()
{
    if (display_kind == DISPLAY_CURSES)
        set_raw_curses();
}

void set_cooked_term()
{
    if (display_kind == DISPLAY_CURSES)
        set_cooked_curses();
}

bool term_does_asides()
{
    return false;
}

int what_term()
{
    return display_kind;
}

const char* title_term(const user_record* user)
{
    return display_kind == DISPLAY_CURSES ? title_curses(user) : "";
}

void set_title_term(user_record* user, const char* title)
{
    if (display_kind == DISPLAY_CURSES)
        retitle_curses(user, title);
}

void retitle_term(user_record* user)
{
    if (display_ops.retitle)
        display_ops.retitle(user);
}

user_record* nth_window_term(int n)
{
    // n counts from 1 over curses windows in list order; a count past the end gives null, and
    // users with a buffer are counted only when there are no curses windows at all.
    for (curses_win* w = win_list; w; w = w->next_win)
        if (--n == 0)
            return w->owner;
    if (win_list)
        return nullptr;
    for (user_record* u = user_list; u; u = u->user_next)   // no curses screen
        if (u->window.lines && --n == 0)
            return u;
    return nullptr;
}
