// Window operations on wide characters, under a UTF-8 locale, against the
// recording display: the buffer and the drawn image must agree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "client/core/user.h"
#include "client/screen/cell.h"
#include "client/screen/region.h"
#include "client/screen/window.h"
#include "screen/screen_test_util.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"
#include "support/utf8_locale.h"

namespace {

// Writes UTF-8 text with addch_term, one character at a time.
void put_utf8(user_record* u, const std::string& text)
{
    // Only ASCII bytes skip the decoder; every other byte goes through utf8_feed, and only a
    // non-negative result is written, so the bytes of a multi-byte character produce one
    // addch_term call between them.
    utf8_decoder d{};
    for (unsigned char b : text) {
        int r = b < 0x80 ? b : utf8_feed(&d, b);
        if (r >= 0)
            addch_term(u, r);
    }
}

// Returns the last value decoded from the bytes. For one character that is its code point, and an
// empty string gives -1.
int code_of(const std::string& one)
{
    utf8_decoder d{};
    int r = -1;
    for (unsigned char b : one)
        r = b < 0x80 ? b : utf8_feed(&d, b);
    return r;
}

// Each test enters the UTF-8 locale before resetting the client to a 4 x 10 window. TearDown
// resets before leaving the locale, so the window is built and torn down under that locale.
class WideWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        enter_utf8_locale();
        fixture_reset(4, 10);
    }
    void TearDown() override
    {
        fixture_reset();
        leave_utf8_locale();
    }
    // Row 0 holds text, the cursor is put at column x.
    void start(const std::string& text, int x)
    {
        // The cursor is set after the text is written, and the recorded calls are cleared last, so
        // a test's expectations see only the calls it makes itself.
        move_term(me, 0, 0);
        put_utf8(me, text);
        move_term(me, 0, x);
        recorder().clear_calls();
    }
};

// One overwrite case: `text` fills row 0 from column 0, `write` is one character put at column
// `x`, `row` is the expected buffer text of row 0, and `x_after` is the expected cursor column.
struct OverwriteCase {
    const char* name;
    const char* text;
    int x;
    const char* write;
    const char* row;
    int x_after;
};

class Overwrite : public WideWindow, public ::testing::WithParamInterface<OverwriteCase> {};

// The right_half case: 日本 takes columns 0 to 3. Writing x at column 1, the right half of 日, blanks
// column 0, which gives " x本" with the cursor on 2.
TEST_P(Overwrite, AWideCharacterPartlyOverwrittenLosesItsOtherHalf)
{
    const OverwriteCase& c = GetParam();
    start(c.text, c.x);
    addch_term(me, code_of(c.write));
    EXPECT_EQ(buffer_row(me, 0), c.row);
    EXPECT_EQ(me->window.x, c.x_after);
    EXPECT_TRUE(mirrors(me));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Overwrite,
    ::testing::Values(OverwriteCase{"right_half", "日本", 1, "x", " x本", 2},
                      OverwriteCase{"left_half", "日本", 2, "x", "日x", 3},
                      OverwriteCase{"wide_over_narrow", "abc", 1, "日", "a日", 3},
                      OverwriteCase{"wide_over_next_left_half", "a日", 0, "本", "本", 2},
                      OverwriteCase{"wide_over_wide_shifted", "日本", 1, "語", " 語", 3},
                      OverwriteCase{"accented_letter", "cafe", 3, "é", "café", 4}),
    [](const auto& info) { return std::string(info.param.name); });

// With the cursor on column 9 of 10, a two-column character does not fit, so the row and cursor
// stay unchanged. From column 8 it fills columns 8 and 9, and the cursor stays on the margin with
// at_edge set.
TEST_F(WideWindow, AWideCharacterNeverStraddlesTheRightMargin)
{
    start("abcdefghi", 9);
    addch_term(me, code_of("日"));
    EXPECT_EQ(buffer_row(me, 0), "abcdefghi");
    EXPECT_EQ(me->window.x, 9);

    move_term(me, 0, 8);
    addch_term(me, code_of("日"));
    EXPECT_EQ(buffer_row(me, 0), "abcdefgh日");
    EXPECT_EQ(me->window.x, 9);
    EXPECT_TRUE(me->window.at_edge);
    EXPECT_TRUE(mirrors(me));
    EXPECT_EQ(recorder().count("addch(?"), 0);
}

TEST_F(WideWindow, EraseRemovesBothCellsOfAWideCharacter)
{
    start("a日", 3);
    // The cursor sits just after 日, which takes columns 1 and 2. One rub removes both columns and
    // puts the cursor on 1.
    rub_term(me);
    EXPECT_EQ(buffer_row(me, 0), "a");
    EXPECT_EQ(me->window.x, 1);
    EXPECT_TRUE(mirrors(me));

    // In the last two columns, with the cursor left on the margin.
    move_term(me, 0, 0);
    put_utf8(me, "abcdefgh日");
    ASSERT_TRUE(me->window.at_edge);
    rub_term(me);
    EXPECT_EQ(buffer_row(me, 0), "abcdefgh");
    EXPECT_EQ(me->window.x, 8);
    EXPECT_FALSE(me->window.at_edge);
    EXPECT_TRUE(mirrors(me));
}

TEST_F(WideWindow, WordEraseCountsColumns)
{
    // "ab 日本é" takes 2 + 1 + 2 + 2 + 1 = 8 columns. Erasing the word before column 8 returns 5,
    // the columns of 日本é, and leaves the cursor on 3.
    start("ab 日本é", 8);
    EXPECT_EQ(word_term(me), 5);
    EXPECT_EQ(buffer_row(me, 0), "ab");
    EXPECT_EQ(me->window.x, 3);
    EXPECT_TRUE(mirrors(me));
}

TEST_F(WideWindow, ClearingFromTheRightHalfClearsTheWholeCharacter)
{
    // Column 3 is the right half of 本, which takes columns 2 and 3. Clearing from there removes 本
    // whole as well as 語, leaving only 日.
    start("日本語", 3);
    clreol_term(me);
    EXPECT_EQ(buffer_row(me, 0), "日");
    EXPECT_TRUE(mirrors(me));

    // The same inside a region, where the clear is drawn cell by cell.
    set_win_region(me, 3, 8);
    move_term(me, 1, 0);
    put_utf8(me, "日本語");
    move_term(me, 1, 3);
    clreol_term(me);
    EXPECT_EQ(buffer_row(me, 1), "日      %");
    EXPECT_TRUE(mirrors(me));
}

// One shift case: `insert` picks add_char_term over del_char_term, `n` is the count passed, and
// `row` is the expected row 0. The cursor must stay on `x`.
struct ShiftCase {
    const char* name;
    const char* text;
    int x;
    bool insert;
    int n;
    const char* row;
};

class Shift : public WideWindow, public ::testing::WithParamInterface<ShiftCase> {};

// In insert_pushes_wide_past_margin, abcdefg日 fills all 10 columns. Inserting 2 at column 0 would
// push 日 to columns 9 and 10, which cuts it at the margin, so it is dropped and the row becomes "
// abcdefg".
TEST_P(Shift, InsertAndDeleteKeepWideCharactersWhole)
{
    const ShiftCase& c = GetParam();
    start(c.text, c.x);
    if (c.insert)
        add_char_term(me, c.n);
    else
        del_char_term(me, c.n);
    EXPECT_EQ(buffer_row(me, 0), c.row);
    EXPECT_EQ(me->window.x, c.x);
    EXPECT_TRUE(mirrors(me));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Shift,
    ::testing::Values(ShiftCase{"insert_pushes_wide_past_margin", "abcdefg日", 0, true, 2,
                                "  abcdefg"},
                      ShiftCase{"insert_moves_wide", "a日b", 1, true, 2, "a  日b"},
                      ShiftCase{"insert_at_right_half", "日本", 1, true, 1, "   本"},
                      ShiftCase{"delete_left_half", "日本x", 0, false, 1, " 本x"},
                      ShiftCase{"delete_at_right_half", "日本x", 1, false, 1, " 本x"},
                      ShiftCase{"delete_whole_wide", "a日本", 1, false, 2, "a本"},
                      ShiftCase{"delete_narrow_before_wide", "ab日", 0, false, 1, "b日"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WideWindow, RedrawAndScrollingShowWideCharactersInTheirColumns)
{
    start("", 0);
    put_utf8(me, "a日 b本 é");
    move_term(me, 3, 0);
    put_utf8(me, "語x");
    // The drawn image is filled with '#' before the redraw, so any cell the redraw leaves out
    // shows up as a mismatch in mirrors.
    recorder().windows[me].image.assign(4, std::string(10, '#'));
    redraw_term(me, 0);
    EXPECT_TRUE(mirrors(me));

    // With FLAG_SCROLL set, scroll_term moves the bottom row's "語x" up to row 2.
    me->flags |= FLAG_SCROLL;
    scroll_term(me);
    EXPECT_EQ(buffer_row(me, 2), "語x");
    EXPECT_TRUE(mirrors(me));
}

TEST_F(WideWindow, NarrowingTheWindowDropsAWideCharacterCutByTheMargin)
{
    // 日 takes columns 4 and 5. Narrowing the window to 5 columns cuts it, so it goes and only
    // "abcd" remains.
    start("abcd日", 6);
    resize_win(me, 4, 5);
    EXPECT_EQ(buffer_row(me, 0), "abcd");
    EXPECT_TRUE(mirrors(me));
}

TEST_F(WideWindow, CombiningMarkJoinsTheCharacterInItsCell)
{
    start("ae", 2);
    // This adds U+0301, the combining acute, to the cell at row 0 column 1. Both the buffer and
    // the drawn row then hold e followed by its UTF-8 bytes, and the cursor does not move.
    add_mark_term(me, 0, 1, 0x301);
    EXPECT_EQ(buffer_row(me, 0), "ae\xcc\x81");
    EXPECT_EQ(recorder().row_text(me, 0), "ae\xcc\x81");
    EXPECT_EQ(me->window.x, 2);
    // The same mark again gives the same cell value: runs of equal text
    // compare equal.
    move_term(me, 0, 2);
    put_utf8(me, "e");
    add_mark_term(me, 0, 2, 0x301);
    // Two cells holding e plus the same mark must be equal as cell values.
    EXPECT_EQ(me->window.lines[0][1], me->window.lines[0][2]);
}

TEST_F(WideWindow, DumpIsUtf8)
{
    start("", 0);
    put_utf8(me, "café 日本");
    move_term(me, 1, 0);
    put_utf8(me, "ok");
    add_mark_term(me, 1, 1, 0x301);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // spew_term writes the whole window to the pipe. The expected text holds only the two written
    // rows, joined by one newline, with the mark's bytes after "ok".
    spew_term(me, fds[1], me->window.win_rows, me->window.win_cols);
    close(fds[1]);
    char buf[128];
    ssize_t n = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "café 日本\nok\xcc\x81");
}

}  // namespace
