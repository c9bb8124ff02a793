// Window sizes, regions, dumps of a window's text and raw drawing.
#include "client/screen/region.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/core/error.h"
#include "client/core/memory.h"
#include "client/core/user.h"
#include "client/screen/cell.h"
#include "client/screen/history.h"
#include "client/screen/interpreter.h"
#include "client/screen/term_draw.h"
#include "client/screen/text_chars.h"
#include "client/screen/window.h"

namespace {

void no_notice(user_record*) {}
void no_region_notice() {}

// With no peer for any descriptor, spew_term writes straight to the file descriptor.
user_record* no_peer(int)
{
    return nullptr;
}

int no_write(user_record*, const void*, std::size_t)
{
    return -1;
}

}  // namespace

window_notice_table window_notices = {no_notice, no_region_notice, no_region_notice};
stream_writer_table stream_writer = {no_peer, no_write};

using namespace term_draw;

namespace {

// Window sizes are stored in 16-bit fields, so every requested size is kept within 1..MAX_DIM.
constexpr int MAX_DIM = 0xffff;   // rows and cols are 16-bit fields
constexpr int REGION_EDGE = '%';

bool row_blank(const cell_t* line, int width)
{
    for (int c = 0; c < width; ++c)
        if (line[c] != BLANK_CELL)
            return false;
    return true;
}

// Length of the row up to its last non-blank cell among the first width.
int used_length(const cell_t* line, int width)
{
    // For example, the cells "ab" followed by three blanks, with width 5, give 2.
    while (width > 0 && line[width - 1] == BLANK_CELL)
        --width;
    return width;
}

// The row comes from get_mem and is released with std::free when the buffer drops it.
cell_t* new_blank_row(int cols)
{
    cell_t* row = static_cast<cell_t*>(get_mem(sizeof(cell_t) * cols));
    blank_cells(row, 0, cols);
    return row;
}

// Keeps writing until all of data is out and retries a write interrupted by a signal; any other
// failure, or a write of zero bytes, ends it silently with part unwritten.
void write_all(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

int clamp_dim(int n)
{
    return n < 1 ? 1 : (n > MAX_DIM ? MAX_DIM : n);
}

// Moves the cursor back after a helper moved it; at_edge survives when the
// saved position is still inside the active part.
void return_cursor(user_record* u, int y, int x, std::uint8_t edge)
{
    bool inside = y >= 0 && y < u->window.rows && x >= 0 && x < u->window.cols;
    move_term(u, y, x);
    if (inside)
        u->window.at_edge = edge;
}

// Blanks a region's border in the buffer alone: the window is drawn again
// from the buffer afterwards.
void blank_region_edge(user_record* u)
{
    // The border is column cols of the active rows, plus row rows up to and including the corner
    // at column cols.
    int rows = u->window.rows, cols = u->window.cols;
    if (cols < u->window.win_cols)
        for (int r = 0; r < rows && r < u->window.win_rows; ++r)
            u->window.lines[r][cols] = BLANK_CELL;
    if (rows < u->window.win_rows)
        blank_cells(u->window.lines[rows], 0, std::min<int>(cols + 1, u->window.win_cols));
}

// Makes the whole buffer active with a full-height scroll region; callers that keep a region
// narrow it again afterwards.
void activate_whole(user_record* u)
{
    u->window.rows = u->window.win_rows;
    u->window.cols = u->window.win_cols;
    u->window.scroll_top = 0;
    u->window.scroll_bottom = u->window.win_rows - 1;
}

}  // namespace

// Without a region the buffer is a ring whose newest line is the cursor row y, so the kept rows
// run from start forward, wrapping, to y. Leading rows that are blank within the narrower width
// are skipped, but y itself always stays.
int first_kept_row(user_record* user, int rows, int cols)
{
    if (!check_window(user))
        return 0;
    rows = clamp_dim(rows);
    cols = clamp_dim(cols);
    int win_rows = user->window.win_rows;
    int y = user->window.y;
    int start;
    if (rows < win_rows) {
        // Example: with 24 rows, y 5 and rows 10 this gives -4, wrapped to 20, so rows 20..23 and
        // 0..5 make ten.
        start = y - (rows - 1);
        if (start < 0)
            start += win_rows;
    } else {
        start = y + 1 == win_rows ? 0 : y + 1;
    }
    int width = std::min<int>(user->window.win_cols, cols);
    while (start != y && row_blank(user->window.lines[start], width))
        start = (start + 1) % win_rows;
    return start;
}

// With a region on, the top rows stay in place and the cursor row is unchanged. Otherwise the ring
// is unrolled so that the kept rows run from row 0 to the cursor, and dropped rows go to history.
// Growing brings history lines back above them. The region is then re-applied, and the window is
// redrawn.
void resize_win(user_record* user, int rows, int cols)
{
    rows = clamp_dim(rows);
    cols = clamp_dim(cols);
    if (user->window.lines && rows == user->window.win_rows && cols == user->window.win_cols)
        return;

    cell_t** lines = static_cast<cell_t**>(get_mem(sizeof(cell_t*) * rows));
    int kept = 0;
    int cursor_row = 0;
    int old_x = user->window.x;
    if (user->window.lines && check_window(user)) {
        int win_rows = user->window.win_rows;
        // taken marks the old rows moved into the new buffer; only the rest are freed below.
        bool* taken = static_cast<bool*>(get_mem(sizeof(bool) * win_rows));
        std::fill(taken, taken + win_rows, false);
        old_x = user->window.x;
        if (user->window.region_on) {
            blank_region_edge(user);
            kept = std::min(rows, win_rows);
            for (int r = 0; r < kept; ++r) {
                lines[r] = user->window.lines[r];
                taken[r] = true;
            }
            cursor_row = user->window.y;
        } else {
            int start = first_kept_row(user, rows, cols);
            // history_save_dropped runs before any row is freed, while the rows ahead of start
            // still hold their text.
            history_save_dropped(user, start);
            // The ring distance from start to the cursor row, inclusive: with 24 rows, start 20
            // and y 5, (5 - 20 + 24) % 24 + 1 = 10.
            int count = (user->window.y - start + win_rows) % win_rows + 1;
            for (int i = 0; i < count; ++i) {
                int r = (start + i) % win_rows;
                lines[i] = user->window.lines[r];
                taken[r] = true;
            }
            kept = count;
            cursor_row = count - 1;
        }
        for (int r = 0; r < win_rows; ++r)
            if (!taken[r])
                std::free(user->window.lines[r]);
        std::free(taken);
        if (cols > user->window.win_cols) {
            for (int r = 0; r < kept; ++r) {
                lines[r] = static_cast<cell_t*>(realloc_mem(lines[r], sizeof(cell_t) * cols));
                blank_cells(lines[r], user->window.win_cols, cols);
            }
        } else if (cols < user->window.win_cols) {
            // The new right margin may cut a wide character in two.
            for (int r = 0; r < kept; ++r)
                if (lines[r][cols] == WIDE_TAIL)
                    lines[r][cols - 1] = lines[r][cols] = BLANK_CELL;
        }
    } else if (user->window.lines) {
        // A degenerate buffer (zero columns): nothing worth keeping.
        for (int r = 0; r < user->window.win_rows; ++r)
            std::free(user->window.lines[r]);
    }
    std::free(user->window.lines);
    if (!user->window.region_on && rows > user->window.win_rows) {   // room again for older lines
        // history_restore returns how many older lines it put back, and the cursor row moves down
        // by that many.
        int back = history_restore(user, lines, kept, rows, cols);
        kept += back;
        cursor_row += back;
    }
    for (int r = kept; r < rows; ++r)
        lines[r] = new_blank_row(cols);

    user->window.lines = lines;
    user->window.win_rows = user->window.rows = static_cast<std::uint16_t>(rows);
    user->window.win_cols = user->window.cols = static_cast<std::uint16_t>(cols);
    user->window.scroll_top = 0;
    user->window.scroll_bottom = rows - 1;

    move_term(user, cursor_row, old_x);
    // A region stays in force, cut to what the new size leaves of it.
    if (user->window.region_on && user->window.region_rows > 0)
        set_win_region(user, user->window.region_rows, user->window.region_cols);
    window_notices.resized(user);
    redraw_term(user, 0);
    flush_term(user);
}

// Draws the border of a rows-by-cols region with c. It draws the column at cols down the region's
// rows, then the row at rows across, corner included, and clears each line's rest and everything
// below. A space erases an old border.
void draw_region_edge(user_record* user, int rows, int cols, int c)
{
    if (!check_window(user))
        return;
    int win_rows = user->window.win_rows, win_cols = user->window.win_cols;
    if (cols < win_cols) {
        for (int r = 0; r < rows && r < win_rows; ++r) {
            move_term(user, r, cols);
            addch_term(user, c);
            if (cols + 1 < win_cols)
                clreol_term(user);
        }
    }
    if (rows < win_rows) {
        move_term(user, rows, 0);
        for (int i = 0; i < cols; ++i)
            addch_term(user, c);
        if (cols < win_cols)
            addch_term(user, c);
        if (cols + 1 < win_cols)
            clreol_term(user);
        if (rows + 1 < win_rows) {
            move_term(user, rows + 1, 0);
            clreos_term(user);
        }
    }
}

// The requested size is stored before clamping, so resize_win can apply it again. A size under 2
// or over the window's means the whole window: rows 0 on a 24-row window gives 24. The whole
// window is made active so that a border outside the old active part can be drawn.
void set_win_region(user_record* user, int rows, int cols)
{
    if (!check_window(user))
        return;
    user->window.region_rows = rows;
    user->window.region_cols = cols;
    if (rows < 2 || rows > user->window.win_rows)
        rows = user->window.win_rows;
    if (cols < 2 || cols > user->window.win_cols)
        cols = user->window.win_cols;
    int old_rows = user->window.rows, old_cols = user->window.cols;
    activate_whole(user);

    int y = 0, x = 0;
    std::uint8_t edge = 0;
    if (user->window.region_on) {
        y = user->window.y;
        x = user->window.x;
        edge = user->window.at_edge;
        // A region that grows in either direction would leave its old border inside the new one,
        // so that border is blanked first.
        if (rows > old_rows || cols > old_cols)
            draw_region_edge(user, old_rows, old_cols, ' ');
    } else {
        move_term(user, 0, 0);
        clreos_term(user);
        user->window.region_on = 1;
    }
    draw_region_edge(user, rows, cols, REGION_EDGE);

    user->window.rows = static_cast<std::uint16_t>(rows);
    user->window.cols = static_cast<std::uint16_t>(cols);
    user->window.scroll_top = 0;
    user->window.scroll_bottom = rows - 1;
    return_cursor(user, y, x, edge);
    flush_term(user);
    if (user == me)
        window_notices.region_set();
}

// Makes the whole window active again and erases the old border only when the region was smaller
// than the window. The stored sizes are cleared, so a later resize_win re-applies nothing.
void end_win_region(user_record* user)
{
    if (!check_window(user))
        return;
    int old_rows = user->window.rows, old_cols = user->window.cols;
    activate_whole(user);
    if (old_rows < user->window.win_rows || old_cols < user->window.win_cols) {
        int y = user->window.y, x = user->window.x;
        std::uint8_t edge = user->window.at_edge;
        draw_region_edge(user, old_rows, old_cols, ' ');
        return_cursor(user, y, x, edge);
    }
    user->window.region_on = 0;
    user->window.region_rows = user->window.region_cols = 0;
    flush_term(user);
    if (user == me)
        window_notices.region_ended();
}

void set_scroll_region(user_record* user, int top, int bottom)
{
    if (!check_window(user))
        return;
    // The bounds are checked against the active rows, and an invalid pair is ignored: top 5 and
    // bottom 30 on 24 rows change nothing.
    if (top < 0 || top >= user->window.rows || top > bottom || bottom >= user->window.rows)
        return;
    user->window.scroll_top = top;
    user->window.scroll_bottom = bottom;
}

// Writes the window's text to fd in one of three forms. A region sent to a plain talk program goes
// as plain lines down to the cursor; a region sent elsewhere goes as cursor-addressed rows;
// without a region, the lines from first_kept_row to the cursor are sent, sized for the receiver.
void spew_term(user_record* user, int fd, int rows, int cols)
{
    if (!check_window(user))
        return;
    const window_part& w = user->window;
    rows = clamp_dim(rows);
    cols = clamp_dim(cols);
    std::string out;
    user_record* peer = stream_writer.owner(fd);
    if (interp_autowrap(user) && peer && is_current_kind(peer))
        out += "\x1b[?7h";   // the peer wraps lines as this window does
    bool plain_talk = peer && !is_current_kind(peer) && !is_older_kind(peer);
    if (w.region_on && plain_talk) {
        // A plain talk program places no cursor: the rows down to the
        // cursor's, as lines.
        for (int r = 0; r < w.y; ++r) {
            append_cells_utf8(out, w.lines[r], used_length(w.lines[r], w.cols));
            out += '\n';
        }
        append_cells_utf8(out, w.lines[w.y], w.x);
    } else if (w.region_on) {
        rows = std::min<int>(rows, w.rows);
        cols = std::min<int>(cols, w.cols);
        // Each row is placed by cursor address: a line end on the peer's
        // wrapping window would blank the row after it, the top row too.
        char pos[32];
        for (int r = 0; r < rows; ++r) {
            std::snprintf(pos, sizeof pos, "%c[%d;1H", 27, r + 1);
            out += pos;
            append_cells_utf8(out, w.lines[r], used_length(w.lines[r], cols));
        }
        std::snprintf(pos, sizeof pos, "%c[%d;%dH", 27, w.y + 1, w.x + 1);
        out += pos;
    } else {
        int win_rows = w.win_rows;
        for (int r = first_kept_row(user, rows, cols); r != w.y; r = (r + 1) % win_rows) {
            append_cells_utf8(out, w.lines[r], used_length(w.lines[r], w.win_cols));
            out += '\n';
        }
        append_cells_utf8(out, w.lines[w.y], w.x);
    }
    // A peer's stream takes it through the peer's queue; a file directly.
    if (peer)
        stream_writer.write(peer, out.data(), out.size());
    else
        write_all(fd, out);
}

// Draws text at row, col through term_draw, repeating it from its start until len columns are
// filled: "-" with len 5 gives five dashes. It stops on a negative width or on a character that
// would cross len, and zero-width characters are not drawn.
void raw_term(user_record* user, int row, int col, const char* text, int len)
{
    if (!user || !text || !*text)
        return;
    if (row < 0 || row >= user->window.win_rows || col < 0 || col >= user->window.win_cols)
        return;
    len = std::min(len, user->window.win_cols - col);   // never past the window's edge
    d_move(user, row, col);
    const char* p = text;
    for (int i = 0; i < len;) {
        if (!*p)
            p = text;
        char32_t c = next_text_char(&p);
        int w = text_char_width(c);
        if (w < 0 || i + w > len)
            break;
        if (w > 0)
            d_addch(user, static_cast<int>(c));
        i += w;
    }
}

// Clamps the size to 1..MAX_DIM and sets it on the terminal at fd; the ioctl's result is ignored.
void set_terminal_size(int fd, int rows, int cols)
{
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(clamp_dim(rows));
    ws.ws_col = static_cast<unsigned short>(clamp_dim(cols));
    (void)ioctl(fd, TIOCSWINSZ, &ws);   // not a terminal: nothing to tell
}

// Applies saved_modes to fd at once; a failure is only reported through show_error.
void set_terminal_flags(int fd)
{
    if (tcsetattr(fd, TCSANOW, &saved_modes) < 0)
        show_error("tcsetattr failed");
}
