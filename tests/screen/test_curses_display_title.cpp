/*
 * Checks title_row_text, which lays a title out across a row of a given width, against a table of
 * widths and titles. The table covers the full 80-column title, rows too narrow for the marks,
 * titles as long as or longer than the row, an empty title and a width of zero.
 */
#include <gtest/gtest.h>

#include <string>

#include "client/screen/curses_display.h"

namespace {

std::string title_row(int width, const char* title)
{
    // The buffer starts as '?' so that a missing terminator shows up; with no width it still gets
    // one byte for the terminator.
    std::string out(width > 0 ? TITLE_ROW_BYTES(width) : 1, '?');
    int n = title_row_text(out.data(), width, title);
    // The returned count must index the terminator that title_row_text wrote.
    EXPECT_EQ(out[n], '\0');
    out.resize(n);
    return out;
}

struct title_case {
    const char* name;
    int width;
    const char* title;
    std::string want;
};

TEST(TitleRow, Layout)
{
    const std::string version = "Murmo version 3.0 (2)";
    // At 80 columns the title takes 21 columns and its marks 4, which leaves 55 dashes: 27 go
    // before and 28 after, so an odd dash goes to the right.
    const title_case cases[] = {
        {"80 columns", 80, "Murmo version 3.0 (2)",
         std::string(27, '-') + "= " + version + " =" + std::string(28, '-')},
        {"even split", 10, "ab", "--= ab =--"},
        // half is 2: no dashes before the marks, one after.
        {"half of two", 9, "abcd", "= abcd =-"},
        // half is 1: too narrow for the marks.
        {"half of one", 6, "abcd", "abcd--"},
        {"as long as the row", 4, "abcd", "abcd"},
        {"longer than the row", 3, "abcd", "abc"},
        {"empty title", 6, "", "-=  =-"},
        {"no width", 0, "abcd", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = title_row(c.width, c.title);
        EXPECT_EQ(got, c.want);
        // Whatever the title's length, the row fills exactly the width.
        EXPECT_EQ(static_cast<int>(got.size()), c.width > 0 ? c.width : 0);
    }
}

}  // namespace
