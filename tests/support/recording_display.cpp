/*
 * Implements a display back end for tests: functions installed into display_ops that append each
 * call's text to the current recorder's log and keep, per user window, a byte image, wide-glyph
 * cell values and style bits. install_recording_display resets the one static recorder and points
 * `current` at it, so it must run before any display call reaches these functions. Drawing calls
 * go through win_of, which sizes the image to the window buffer first; row_text and style_at read
 * the image back. buffer_row reads the window's own buffer instead, so a test can compare the
 * buffer with what was drawn.
 */
#include "support/recording_display.h"

#include "client/core/user.h"
#include "client/screen/cell.h"
#include "client/screen/history.h"
#include "client/screen/region.h"
#include "client/screen/window.h"

namespace {

// Null until install_recording_display runs; every back-end function dereferences it.
recording_display* current = nullptr;

// The image follows the window's buffer size once it has one, as a back
// end's window follows resize_win.
recorded_window& win_of(user_record* user)
{
    auto& w = current->windows[user];
    // Until the window has a buffer (lines null) the recorder's open size is used, e.g. 24 by 80.
    int rows = user->window.lines ? user->window.win_rows : current->rows;
    int cols = user->window.lines ? user->window.win_cols : current->cols;
    // Rows that already exist keep their width here; the loop below pads or cuts each one to
    // `cols`.
    if (static_cast<int>(w.image.size()) != rows)
        w.image.resize(rows, std::string(cols, ' '));
    for (auto& line : w.image)
        if (static_cast<int>(line.size()) != cols)
            line.resize(cols, ' ');
    // Glyph and style rows take the image's shape, with 0 in new places.
    w.glyphs.resize(w.image.size());
    w.styles.resize(w.image.size());
    for (std::size_t y = 0; y < w.image.size(); ++y) {
        w.glyphs[y].resize(w.image[y].size(), 0);
        w.styles[y].resize(w.image[y].size(), 0);
    }
    return w;
}

std::string cell_text(int c)
{
    char buf[CELL_UTF8_MAX];
    return std::string(buf, cell_utf8(static_cast<cell_t>(c), buf));
}

// Drawing over either half of a wide character blanks all of it, as on a
// terminal.
void unglyph(std::string& row, int x)
{
    int cols = static_cast<int>(row.size());
    // A tail at x blanks its head at x-1 as well; a head at x blanks its tail at x+1.
    if (row[x] == GLYPH_TAIL) {
        if (x > 0)
            row[x - 1] = ' ';
        row[x] = ' ';
    } else if (row[x] == WIDE_GLYPH && x + 1 < cols && row[x + 1] == GLYPH_TAIL) {
        row[x] = ' ';
        row[x + 1] = ' ';
    }
}

int rec_open(user_record* user, const char* title)
{
    // Logged before the refusal check, so a refused open still shows in `calls`.
    current->calls.push_back(std::string("open(") + title + ")");
    if (current->refuse_open)
        return 1;
    auto& w = current->windows[user];
    // Reopening the same user drops the earlier image, cursor, title and mark.
    w = recorded_window{};
    w.image.assign(current->rows, std::string(current->cols, ' '));
    w.title = title;
    w.open = true;
    resize_win(user, current->rows, current->cols);
    return 0;
}

void rec_close(user_record* user)
{
    current->calls.push_back("close");
    current->windows.erase(user);
}

void rec_addch(user_record* user, int styled)
{
    int c = static_cast<int>(glyph_of(static_cast<cell_t>(styled)));
    // ASCII is logged as the byte itself, anything else as UTF-8 via cell_text.
    bool ascii = c >= 0 && c < 0x80;
    current->calls.push_back("addch(" + (ascii ? std::string(1, static_cast<char>(c)) : cell_text(c)) +
                             ")");
    auto& w = win_of(user);
    int y = w.cur_y, x = w.cur_x;
    if (y < 0 || y >= static_cast<int>(w.image.size()))
        return;
    std::string& row = w.image[y];
    int cols = static_cast<int>(row.size());
    if (x < 0 || x >= cols)
        return;
    int width = ascii || cell_width(static_cast<cell_t>(c)) != 2 ? 1 : 2;
    // Both columns a double-width character covers are cleared of older wide characters first, so
    // no half of one is left behind.
    unglyph(row, x);
    if (width == 2 && x + 1 < cols)
        unglyph(row, x + 1);
    w.styles[y][x] = style_bits_of(static_cast<cell_t>(styled));
    if (ascii) {
        row[x] = static_cast<char>(c);
    } else if (x + width > cols) {
        row[x] = BAD_GLYPH;
    } else {
        row[x] = WIDE_GLYPH;
        w.glyphs[y][x] = c;
        if (width == 2)
            row[x + 1] = GLYPH_TAIL;
    }
    // On the window's last column the cursor stays.
    w.cur_x = x + width < cols ? x + width : cols - 1;
}

void rec_move(user_record* user, int row, int col)
{
    current->calls.push_back("move(" + std::to_string(row) + "," + std::to_string(col) + ")");
    auto& w = win_of(user);
    w.cur_y = row;
    w.cur_x = col;
}

void rec_clreol(user_record* user)
{
    current->calls.push_back("clreol");
    auto& w = win_of(user);
    if (w.cur_y >= 0 && w.cur_y < static_cast<int>(w.image.size()))
        for (int x = w.cur_x; x < static_cast<int>(w.image[w.cur_y].size()); ++x) {
            w.image[w.cur_y][x] = ' ';
            w.styles[w.cur_y][x] = 0;
        }
}

void rec_clreos(user_record* user)
{
    current->calls.push_back("clreos");
    auto& w = win_of(user);
    // rec_clreol logs its own call; it is popped so the log shows clreos alone.
    rec_clreol(user);
    current->calls.pop_back();
    for (int y = w.cur_y + 1; y < static_cast<int>(w.image.size()); ++y) {
        w.image[y].assign(w.image[y].size(), ' ');
        w.styles[y].assign(w.styles[y].size(), 0);
    }
}

void rec_scroll(user_record* user)
{
    current->calls.push_back("scroll");
    auto& w = win_of(user);
    // Only min(win_rows, image rows) rows scroll; rows below stay as they are.
    int rows = user->window.win_rows < static_cast<int>(w.image.size()) ? user->window.win_rows
                                                                 : static_cast<int>(w.image.size());
    if (rows <= 0)
        return;
    for (int y = 0; y + 1 < rows; ++y) {
        w.image[y] = w.image[y + 1];
        w.glyphs[y] = w.glyphs[y + 1];
        w.styles[y] = w.styles[y + 1];
    }
    // The glyph row is not reset, but the blanked image holds no WIDE_GLYPH to read it.
    w.image[rows - 1].assign(w.image[rows - 1].size(), ' ');
    w.styles[rows - 1].assign(w.styles[rows - 1].size(), 0);
    // After a scroll the cursor returns to the window origin.
    w.cur_y = user->window.y;
    w.cur_x = user->window.x;
}

void rec_flush(user_record*)
{
    current->calls.push_back("flush");
}

void rec_stage(user_record*)
{
    current->calls.push_back("stage");
}

void rec_update()
{
    current->calls.push_back("update");
}

void rec_cursor(user_record* user, bool shown)
{
    current->calls.push_back(shown ? "cursor(on)" : "cursor(off)");
    win_of(user).cursor_shown = shown;
}

// The title row with the window's history marker, as the curses back end
// would draw it.
void rec_retitle(user_record* user)
{
    const char* mark = history_marker(user);
    // Uses windows[] directly, not win_of, so the image is not resized; a null marker is stored as
    // empty.
    current->windows[user].mark = mark ? mark : "";
    current->calls.push_back("retitle");
}

}  // namespace

std::string recording_display::row_text(const user_record* user, int row) const
{
    auto it = windows.find(user);
    if (it == windows.end() || row < 0 || row >= static_cast<int>(it->second.image.size()))
        return "";
    const recorded_window& w = it->second;
    const std::string& img = w.image[row];
    std::string s;
    for (std::size_t x = 0; x < img.size(); ++x) {
        // Tails are skipped so a double-width character comes out once.
        if (img[x] == GLYPH_TAIL)
            continue;
        if (img[x] == WIDE_GLYPH && row < static_cast<int>(w.glyphs.size()) &&
            x < w.glyphs[row].size())
            s += cell_text(w.glyphs[row][x]);
        else
            s += img[x];
    }
    // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, leaving an empty
    // string.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::uint32_t recording_display::style_at(const user_record* user, int row, int col) const
{
    auto it = windows.find(user);
    if (it == windows.end() || row < 0 || row >= static_cast<int>(it->second.styles.size()))
        return 0;
    const auto& line = it->second.styles[row];
    return col >= 0 && col < static_cast<int>(line.size()) ? line[col] : 0;
}

int recording_display::count(const std::string& prefix) const
{
    int n = 0;
    for (const auto& c : calls)
        n += c.rfind(prefix, 0) == 0;
    return n;
}

recording_display& install_recording_display()
{
    static recording_display rec;
    // Each install empties the same static object, so a reference kept from an earlier install
    // sees the fresh state.
    rec = recording_display{};
    current = &rec;
    display_ops = display_ops_table{.open = rec_open,
                                    .close = rec_close,
                                    .addch = rec_addch,
                                    .move = rec_move,
                                    .clreol = rec_clreol,
                                    .clreos = rec_clreos,
                                    .scroll = rec_scroll,
                                    .rev_scroll = nullptr,
                                    .flush = rec_flush,
                                    .addstr = nullptr,
                                    .retitle = rec_retitle,
                                    .stage = rec_stage,
                                    .update = rec_update,
                                    .cursor = rec_cursor,
                                    .hold = nullptr,
                                    .touch = nullptr};
    display_kind = DISPLAY_TEST;
    return rec;
}

recording_display& recorder()
{
    return *current;
}

std::string buffer_row(const user_record* user, int row)
{
    if (!user->window.lines || row < 0 || row >= user->window.win_rows)
        return "";
    std::string s;
    for (int x = 0; x < user->window.win_cols; ++x)
        if (user->window.lines[row][x] != WIDE_TAIL)
            s += cell_text(static_cast<int>(user->window.lines[row][x]));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}
