/*
 * Fills a window through the same move_term and addch_term calls the program uses, then reads it
 * back two ways: buffer_rows from the window's cell buffer and image_rows from the recording
 * display. mirrors compares the two row by row and then the two cursors, so a test fills, acts,
 * and asserts mirrors on the result.
 */
#include "screen_test_util.h"

#include "client/core/user.h"
#include "client/screen/window.h"
#include "support/recording_display.h"

// Starts on the cursor's current row; each '\n' moves to column 0 of the next row, and every other
// byte goes to addch_term on its own, so multi-byte text arrives one byte per call.
void put_text(user_record* u, const std::string& text)
{
    int row = u->window.y;
    for (char c : text) {
        if (c == '\n')
            move_term(u, ++row, 0);
        else
            addch_term(u, static_cast<unsigned char>(c));
    }
}

void fill_rows(user_record* u, const std::vector<std::string>& rows, int y, int x)
{
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Each row starts at its own (r, 0), whatever column the previous text left the cursor in.
        move_term(u, static_cast<int>(r), 0);
        put_text(u, rows[r]);
    }
    move_term(u, y, x);
}

std::vector<std::string> buffer_rows(const user_record* u)
{
    std::vector<std::string> v;
    for (int r = 0; r < u->window.win_rows; ++r)
        v.push_back(buffer_row(u, r));
    return v;
}

std::vector<std::string> image_rows(const user_record* u)
{
    std::vector<std::string> v;
    for (int r = 0; r < u->window.win_rows; ++r)
        v.push_back(recorder().row_text(u, r));
    return v;
}

::testing::AssertionResult mirrors(const user_record* u)
{
    auto buf = buffer_rows(u);
    auto img = image_rows(u);
    // Reports only the first row that differs; the cursors are compared only once every row
    // matches, and at() fails with an exception if the recorder holds no window for u.
    for (std::size_t r = 0; r < buf.size(); ++r)
        if (buf[r] != img[r])
            return ::testing::AssertionFailure() << "row " << r << ": buffer \"" << buf[r]
                                                 << "\" but display \"" << img[r] << "\"";
    const auto& w = recorder().windows.at(u);
    if (w.cur_y != u->window.y || w.cur_x != u->window.x)
        return ::testing::AssertionFailure()
               << "display cursor (" << w.cur_y << "," << w.cur_x << ") but record (" << u->window.y
               << "," << u->window.x << ")";
    return ::testing::AssertionSuccess();
}

int drawn_cells()
{
    return recorder().count("addch(");
}
