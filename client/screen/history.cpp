// Scroll-back of a window: the lines that left it, oldest first, and the
// view that shows them over the live text.
#include "client/screen/history.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "client/core/memory.h"
#include "client/core/user.h"
#include "client/screen/region.h"
#include "client/screen/term_draw.h"
#include "client/screen/window.h"

using namespace term_draw;

// A kept line, up to its last non-blank cell: a line of printable ASCII is
// its bytes; any other starts with a NUL and holds its cells, 4 bytes each.
using kept_line = std::string;

// Scroll-back of one window, created on first use by history_of and deleted by history_free.
// push_trimmed drops the oldest line before it adds one, so lines never holds more than
// HISTORY_LINES entries.
struct window_history {
    std::deque<kept_line> lines;             // oldest first
    int back = 0;                            // lines scrolled back; 0: live
    bool ring_full = false;                  // a wrapping window wrapped since its layout
    // Title-row text while the window is scrolled back. retitle rewrites it whenever back changes,
    // and snprintf keeps it within the 48 bytes.
    char marker[48] = "";
};

namespace {

// The window whose text arrived last (set by history_text_arrives) and the one picked by
// history_choose. Both are page targets, and history_free clears whichever points at a closing
// window.
user_record* last_writer = nullptr;
user_record* chosen = nullptr;

// Makes the history on first need, so a window that never loses a line costs no allocation.
window_history* history_of(user_record* u)
{
    if (!u->window.history)
        u->window.history = new window_history;
    return u->window.history;
}

// Blank blocks of 8 cells are skipped at once: most rows end in many.
int trimmed_length(const cell_t* row, int cols)
{
    // A blank cell XORed with BLANK_CELL is zero, so the OR over eight cells is zero only if all
    // eight are blank. For example, with 80 columns and text up to length 10, whole blocks take
    // cols from 80 down to 16, and the cell loop below takes it from 16 to 10.
    constexpr int BLOCK = 8;
    while (cols >= BLOCK) {
        cell_t text = 0;
        for (int i = 1; i <= BLOCK; ++i)
            text |= row[cols - i] ^ BLANK_CELL;
        if (text)
            break;
        cols -= BLOCK;
    }
    while (cols > 0 && row[cols - 1] == BLANK_CELL)
        --cols;
    return cols;
}

// Two passes without early exits, which the compiler turns into vector
// code: is every cell ASCII, then narrow them.
void encode_line(kept_line& line, const cell_t* row, int len)
{
    cell_t seen = 0;
    for (int c = 0; c < len; ++c)
        seen |= row[c];
    // The OR of all cells reaches 0x80 exactly when some cell does, whether through a non-ASCII
    // character or style bits. Such a line keeps every bit of every cell behind a leading NUL; an
    // empty row takes the narrow path and is kept as "".
    if (seen >= 0x80) {
        line.assign(1, '\0');
        line.append(reinterpret_cast<const char*>(row), sizeof(cell_t) * len);
        return;
    }
    line.resize(static_cast<std::size_t>(len));
    char* out = line.data();
    for (int c = 0; c < len; ++c)
        out[c] = static_cast<char>(row[c]);
}

// An empty line or one with a non-NUL first byte is the narrow form and widens byte by byte.
// Otherwise the bytes after the NUL are cut into whole cells.
std::vector<cell_t> decode_line(const kept_line& line)
{
    if (line.empty() || line[0] != '\0')
        return std::vector<cell_t>(line.begin(), line.end());
    std::vector<cell_t> cells((line.size() - 1) / sizeof(cell_t));
    std::memcpy(cells.data(), line.data() + 1, cells.size() * sizeof(cell_t));
    return cells;
}

// Keeps the first len cells of a row (len: its length without trailing
// blanks).
void push_trimmed(user_record* u, const cell_t* row, int len)
{
    window_history* h = history_of(u);
    kept_line line;
    // At the cap, the oldest string is moved out rather than freed, so its buffer holds the new
    // line.
    if (h->lines.size() >= static_cast<std::size_t>(HISTORY_LINES)) {
        line = std::move(h->lines.front());   // the oldest line's memory is reused
        h->lines.pop_front();
    }
    encode_line(line, row, len);
    h->lines.push_back(std::move(line));
}

void push_line(user_record* u, const cell_t* row, int cols)
{
    push_trimmed(u, row, trimmed_length(row, cols));
}

bool has_window(const user_record* u)
{
    return u && u->window.lines && u->window.win_rows > 0 && u->window.win_cols > 0;
}

// The window's rows in the order they were written, oldest first. A
// wrapping window is unrolled from the row after the cursor; a scrolling
// one ends at its last used row (at least the cursor row).
std::vector<const cell_t*> live_rows(user_record* u)
{
    std::vector<const cell_t*> rows;
    int n = u->window.win_rows;
    // A window wraps (rows reused as a ring) unless it scrolls, is raw, or has a scroll region.
    bool ring = !(u->flags & (FLAG_SCROLL | FLAG_RAW)) && !u->window.region_on;
    if (ring) {
        // For example, with 5 rows, first kept row 3 and cursor row 1, the rows are 3, 4, 0, 1.
        for (int r = first_kept_row(u, n, u->window.win_cols);; r = (r + 1) % n) {
            rows.push_back(u->window.lines[r]);
            if (r == u->window.y)
                break;
        }
        return rows;
    }
    // Blank rows below the cursor are left out, so paging back does not start on empty rows the
    // window never wrote.
    int last = n - 1;
    while (last > u->window.y && trimmed_length(u->window.lines[last], u->window.win_cols) == 0)
        --last;
    for (int r = 0; r <= last; ++r)
        rows.push_back(u->window.lines[r]);
    return rows;
}

int most_back(user_record* u)
{
    // How far the view can go back puts the oldest line on the top row: 50 history lines and 24
    // live rows in a 24-row window allow 50.
    int total = history_count(u) + static_cast<int>(live_rows(u).size());
    return std::max(0, total - u->window.win_rows);
}

// Clears the row, then draws only non-blank cells. It moves the cursor only after a skipped gap,
// and drops a wide character whose right half would fall past the window.
void draw_cells(user_record* u, int r, const cell_t* cells, int len)
{
    d_move(u, r, 0);
    d_clreol(u);
    len = std::min(len, static_cast<int>(u->window.win_cols));
    int at = 0;
    for (int c = 0; c < len; ++c) {
        cell_t cell = cells[c];
        if (cell == BLANK_CELL || cell == WIDE_TAIL)
            continue;
        int w = cell_width(cell);
        if (w <= 0 || c + w > u->window.win_cols)
            continue;
        if (at != c)
            d_move(u, r, c);
        d_addch(u, static_cast<int>(cell));
        at = c + w;
    }
}

// The marker is updated before the display is asked to redraw the title, since the title row reads
// it through history_marker.
void retitle(user_record* u)
{
    window_history* h = u->window.history;
    if (h) {
        if (h->back > 0)
            std::snprintf(h->marker, sizeof h->marker, "[history: %d lines back]", h->back);
        else
            h->marker[0] = '\0';
    }
    if (display_ops.retitle)
        display_ops.retitle(u);
}

// Draws the part of history + live rows that ends `back` lines before the
// newest row.
void draw_view(user_record* u)
{
    window_history* h = u->window.history;
    std::vector<const cell_t*> live = live_rows(u);
    int hist = static_cast<int>(h->lines.size());
    int end = hist + static_cast<int>(live.size()) - h->back;
    int start = std::max(0, end - u->window.win_rows);
    for (int r = 0; r < u->window.win_rows; ++r) {
        int i = start + r;
        if (i >= end) {
            d_move(u, r, 0);
            d_clreol(u);
        } else if (i < hist) {
            std::vector<cell_t> cells = decode_line(h->lines[i]);
            draw_cells(u, r, cells.data(), static_cast<int>(cells.size()));
        } else {
            const cell_t* row = live[i - hist];
            draw_cells(u, r, row, trimmed_length(row, u->window.win_cols));
        }
    }
    d_move(u, u->window.y, u->window.x);
    d_flush(u);
    retitle(u);
}

// Repaints the live buffer over the history view; nothing happens when the view is already live.
void go_live(user_record* u)
{
    if (!u->window.history || u->window.history->back == 0)
        return;
    u->window.history->back = 0;
    retitle(u);
    redraw_term(u, 0);
    d_flush(u);
}

// Returns the first window found scrolled back, looking at user_list before gone_list.
user_record* scrolled_window()
{
    for (user_record* u = user_list; u; u = u->user_next)
        if (u->window.history && u->window.history->back > 0)
            return u;
    for (user_record* u = gone_list; u; u = u->next)
        if (u->window.history && u->window.history->back > 0)
            return u;
    return nullptr;
}

// A window already scrolled back wins, so the page keys keep moving the view that is on screen.
// After it come chosen, last_writer and the local window, each only if it has a window.
user_record* page_target()
{
    if (user_record* u = scrolled_window())
        return u;
    for (user_record* pick : {chosen, last_writer, me})
        if (has_window(pick))
            return pick;
    return nullptr;
}

}  // namespace

void history_save_row(user_record* user, const cell_t* row, int cols)
{
    if (user && row && cols > 0)
        push_line(user, row, cols);
}

// Indexes are checked against rows, while the trim uses cols. Row next is kept only if it holds
// text. Row after is also kept when blank once the ring has reached row 0, because a blank row
// then was a written empty line.
void history_save_overwritten(user_record* user, int next, int after)
{
    if (!has_window(user) || next < 0 || after < 0 || next >= user->window.rows ||
        after >= user->window.rows)
        return;
    if (next == 0)
        history_of(user)->ring_full = true;   // every row has held a line now
    if (int len = trimmed_length(user->window.lines[next], user->window.cols))
        push_trimmed(user, user->window.lines[next], len);
    if (after == next)
        return;
    int len = trimmed_length(user->window.lines[after], user->window.cols);
    if (len > 0 || (user->window.history && user->window.history->ring_full))
        push_trimmed(user, user->window.lines[after], len);
}

// The span runs from the row after the cursor up to start, stopping at the cursor row. Blank rows
// at its ends are dropped, while blank rows inside it are kept as empty lines.
void history_save_dropped(user_record* user, int start)
{
    if (!has_window(user))
        return;
    if (user->window.history)
        user->window.history->ring_full = false;   // rows below the cursor start blank again
    // Blank rows at either end of the span are the ones a window keeps
    // blank or never wrote, not text.
    int n = user->window.win_rows;
    std::vector<const cell_t*> span;
    for (int r = (user->window.y + 1) % n; r != start && r != user->window.y; r = (r + 1) % n)
        span.push_back(user->window.lines[r]);
    auto blank = [&](const cell_t* row) { return trimmed_length(row, user->window.win_cols) == 0; };
    std::size_t first = 0, last = span.size();
    while (first < last && blank(span[first]))
        ++first;
    while (last > first && blank(span[last - 1]))
        --last;
    for (std::size_t i = first; i < last; ++i)
        push_line(user, span[i], user->window.win_cols);
}

int history_restore(user_record* user, cell_t** lines, int kept, int rows, int cols)
{
    window_history* h = user ? user->window.history : nullptr;
    if (!h || h->lines.empty() || kept >= rows)
        return 0;
    int k = std::min<int>(rows - kept, static_cast<int>(h->lines.size()));
    for (int r = kept - 1; r >= 0; --r)
        lines[r + k] = lines[r];
    int first = static_cast<int>(h->lines.size()) - k;
    for (int i = 0; i < k; ++i) {
        const std::vector<cell_t> line = decode_line(h->lines[first + i]);
        cell_t* row = static_cast<cell_t*>(get_mem(sizeof(cell_t) * cols));
        blank_cells(row, 0, cols);
        int len = std::min<int>(cols, static_cast<int>(line.size()));
        std::copy(line.begin(), line.begin() + len, row);
        // A wide character in the last column would lose its right half, so it is blanked.
        if (len > 0 && len == cols && cell_width(row[len - 1]) == 2)
            row[len - 1] = BLANK_CELL;   // its right half is cut off
        lines[i] = row;
    }
    // Restored lines leave the history, and the view returns to live, since the layout changed
    // under it.
    h->lines.resize(first);
    h->back = 0;
    return k;
}

void history_view_lost(user_record* user)
{
    if (user && user->window.history && user->window.history->back > 0) {
        user->window.history->back = 0;
        retitle(user);
    }
}

void history_text_arrives(user_record* user)
{
    go_live(user);
    last_writer = user;
}

void history_free(user_record* user)
{
    if (!user)
        return;
    if (last_writer == user)
        last_writer = nullptr;
    if (chosen == user)
        chosen = nullptr;
    delete user->window.history;
    user->window.history = nullptr;
}

void reset_history()
{
    last_writer = chosen = nullptr;
}

// A page is the window's rows less one, so one line stays in view across pages. From the live
// view, one page back in a 24-row window is 23, clamped to most_back. Reaching 0 goes through
// go_live so that the live buffer is repainted.
void history_page(int pages)
{
    user_record* u = page_target();
    if (!u)
        return;
    window_history* h = history_of(u);
    int step = std::max(1, u->window.win_rows - 1);
    int back = std::clamp(h->back + pages * step, 0, most_back(u));
    if (back == h->back)
        return;
    if (back == 0) {
        go_live(u);
        return;
    }
    h->back = back;
    draw_view(u);
}

// Only one window is scrolled back at a time: another one scrolled back returns to live before
// this one becomes the target.
void history_choose(user_record* user)
{
    if (!has_window(user))
        return;
    if (user_record* u = scrolled_window(); u && u != user)
        go_live(u);
    chosen = user;
}

void history_live_all()
{
    chosen = nullptr;
    for (user_record* u = user_list; u; u = u->user_next)
        go_live(u);
    for (user_record* u = gone_list; u; u = u->next)
        go_live(u);
}

int history_count(const user_record* user)
{
    return user && user->window.history ? static_cast<int>(user->window.history->lines.size()) : 0;
}

int history_back(const user_record* user)
{
    return user && user->window.history ? user->window.history->back : 0;
}

const char* history_marker(const user_record* user)
{
    if (!user || !user->window.history || user->window.history->back == 0)
        return nullptr;
    return user->window.history->marker;
}

// A string's capacity counts only when it is larger than an empty string's, which is held inside
// the string object itself, plus one byte for the terminator.
std::size_t history_bytes(const user_record* user)
{
    if (!user || !user->window.history)
        return 0;
    const window_history* h = user->window.history;
    std::size_t bytes = sizeof *h;
    for (const auto& line : h->lines)
        bytes += sizeof line + (line.capacity() > kept_line().capacity() ? line.capacity() + 1 : 0);
    return bytes;
}
