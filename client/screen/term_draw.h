// Helpers shared by the window and region operations: guarded calls into the
// display table and small buffer utilities. Internal to client/screen.
#pragma once

#include <cwchar>

#include "client/core/user.h"
#include "client/screen/cell.h"
#include "client/screen/window.h"

namespace term_draw {

inline void d_addch(user_record* u, int c)
{
    if (display_ops.addch)
        display_ops.addch(u, c);
}

inline void d_addstr(user_record* u, const unsigned char* text, int n, cell_t style)
{
    if (display_ops.addstr) {
        display_ops.addstr(u, text, n, style);
        return;
    }
    for (int i = 0; i < n; ++i)
        d_addch(u, static_cast<int>(text[i] | style));
}

inline void d_move(user_record* u, int row, int col)
{
    if (display_ops.move)
        display_ops.move(u, row, col);
}

inline void d_clreol(user_record* u)
{
    if (display_ops.clreol)
        display_ops.clreol(u);
}

inline void d_clreos(user_record* u)
{
    if (display_ops.clreos)
        display_ops.clreos(u);
}

// Set by hold_flush_term: flushes only stage the window.
extern bool flush_held;

inline void d_flush(user_record* u)
{
    if (flush_held && display_ops.stage)
        display_ops.stage(u);
    else if (display_ops.flush)
        display_ops.flush(u);
}

// wmemset fills 32-bit units with the C library's vector code.
static_assert(sizeof(wchar_t) == sizeof(cell_t));

inline void blank_cells(cell_t* row, int from, int to)
{
    if (to > from)
        std::wmemset(reinterpret_cast<wchar_t*>(row + from), static_cast<wchar_t>(BLANK_CELL),
                     static_cast<std::size_t>(to - from));
}

// Repairs a record whose cursor or geometry was left out of range so that
// no operation reads or writes outside the buffer. False when there is no
// buffer at all.
bool check_window(user_record* u);

// Puts the display's cursor and the record's cursor at (row, col) without
// touching at_edge; row and col must be in range.
void place_cursor(user_record* u, int row, int col);

// When the cell at (row, col) is the right half of a wide character, blanks
// both halves in the buffer and on the display (which leaves the display's
// cursor after them) and returns true.
bool break_wide(user_record* u, int row, int col);

}  // namespace term_draw
