// The party text interpreter against the recording display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/user.h"
#include "client/screen/interpreter.h"
#include "client/screen/window.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"

namespace {

// Hands the bytes to show_input as input arriving for u. The length is taken from the string, so
// bytes such as 0xfe and 0x00 reach the interpreter.
void feed(user_record* u, const std::string& bytes)
{
    show_input(u, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<int>(bytes.size()));
}

// The buffer text of rows 0 to count - 1, read one row at a time with buffer_row.
std::vector<std::string> buffer_rows(const user_record* u, int count)
{
    std::vector<std::string> rows;
    for (int r = 0; r < count; ++r)
        rows.push_back(buffer_row(u, r));
    return rows;
}

// The display must show what the buffer holds.
void expect_display_matches(const user_record* u)
{
    // Compares every row of the window, so a stale row on the display is caught even where the
    // buffer is blank.
    for (int r = 0; r < u->window.rows; ++r)
        EXPECT_EQ(recorder().row_text(u, r), buffer_row(u, r)) << "row " << r;
}

// Each case interprets input for a peer named bob into bob's own window. The call log is cleared
// after setup, so a case sees only the display calls its own input made.
class Interpreter : public ::testing::Test {
protected:
    user_record* peer = nullptr;

    // Replaces both the fixture and the peer. A case that calls this again must not keep the old
    // peer pointer.
    void make(int rows, int cols)
    {
        fixture_reset(rows, cols);
        peer = fixture_peer("bob", 0);   // no packets to a plain talk peer
        recorder().clear_calls();
    }
    void SetUp() override { make(24, 80); }
    void put_cursor(int y, int x) { move_term(peer, y, x); }
};

// --- cursor movement sequences ------------------------------------------

struct CursorCase {
    // The cursor starts at (y0, x0), and input must leave it at (y, x).
    const char* name;
    int y0, x0;
    std::string input;
    int y, x;
};

class CursorSequences : public Interpreter,
                        public ::testing::WithParamInterface<CursorCase> {};

// A sequence must finish without leaving the interpreter mid-sequence, and it must write nothing
// to any row.
TEST_P(CursorSequences, MoveTheCursorAndWriteNothing)
{
    const CursorCase& c = GetParam();
    put_cursor(c.y0, c.x0);
    feed(peer, c.input);
    EXPECT_EQ(peer->window.y, c.y);
    EXPECT_EQ(peer->window.x, c.x);
    EXPECT_FALSE(interp_in_sequence(peer));
    for (int r = 0; r < peer->window.rows; ++r)
        EXPECT_EQ(buffer_row(peer, r), "") << "row " << r;
}

// Arguments count from one and are clamped to the window: 5;10H lands on row 4, column 9, and
// 30;100H stops at 23, 79. An empty or missing argument counts as one. H, A and D also work after
// ESC alone, while ESC 7 and ESC 8 save and restore the cursor; after a bracket, 7 is a digit, so
// 7A moves up seven rows. Private modes, extra arguments and unknown final bytes move nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, CursorSequences,
    ::testing::Values(
        CursorCase{"home_with_args", 0, 0, "\x1b[5;10H", 4, 9},
        CursorCase{"home_without_args", 3, 7, "\x1b[H", 0, 0},
        CursorCase{"home_after_esc_alone", 3, 7, "\x1bH", 0, 0},
        CursorCase{"home_row_only", 3, 7, "\x1b[6H", 5, 0},
        CursorCase{"home_empty_row_arg", 3, 7, "\x1b[;5H", 0, 4},
        CursorCase{"home_beyond_window", 0, 0, "\x1b[30;100H", 23, 79},
        CursorCase{"up_esc_alone", 2, 5, "\x1b" "A", 1, 5},
        CursorCase{"up_three", 5, 5, "\x1b[3A", 2, 5},
        CursorCase{"up_stops_at_row_0", 1, 5, "\x1b[3A", 0, 5},
        CursorCase{"up_esc_alone_at_row_0", 0, 5, "\x1b" "A", 0, 5},
        CursorCase{"seven_is_a_digit_after_bracket", 10, 0, "\x1b[7A", 3, 0},
        CursorCase{"down_stops_at_last_row", 22, 0, "\x1b[2B", 23, 0},
        CursorCase{"right_one", 0, 0, "\x1b[C", 0, 1},
        CursorCase{"right_beyond_edge", 0, 70, "\x1b[20C", 0, 79},
        CursorCase{"left_four", 2, 10, "\x1b[4D", 2, 6},
        CursorCase{"left_at_column_0", 2, 0, "\x1b" "D", 2, 0},
        CursorCase{"save_and_restore", 3, 4, "\x1b" "7\x1b[20;20H\x1b" "8", 3, 4},
        CursorCase{"private_mode_ignored", 2, 3, "\x1b[?25h", 2, 3},
        CursorCase{"extra_args_ignored", 0, 0, "\x1b[2;3;4;5;6H", 1, 2},
        CursorCase{"huge_up", 10, 3, "\x1b[99999999999A", 0, 3},
        CursorCase{"huge_down", 10, 3, "\x1b[99999999999B", 23, 3},
        CursorCase{"huge_right", 10, 3, "\x1b[99999999999C", 10, 79},
        CursorCase{"huge_left", 10, 3, "\x1b[99999999999D", 10, 0},
        CursorCase{"huge_home", 0, 0, "\x1b[99999999999;99999999999H", 23, 79},
        CursorCase{"newline_swallowed_in_sequence", 0, 0, "\x1b\n", 0, 0},
        CursorCase{"unknown_final_byte", 4, 4, "\x1b[3z", 4, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Interpreter, ArgumentsAreClampedWhileAccumulating)
{
    // The numbers overflow an int. They are clamped as they accumulate, so the sequence is still
    // pending after the call.
    feed(peer, "\x1b[99999999999999999999;12345678901");
    ASSERT_TRUE(interp_in_sequence(peer));
    // The final byte arrives in a separate call and still lands on the last row and column.
    feed(peer, "H");
    EXPECT_EQ(peer->window.y, 23);
    EXPECT_EQ(peer->window.x, 79);
}

TEST_F(Interpreter, SequenceContinuesAcrossCalls)
{
    // The text is written first and the cursor then moved back to column 2, so the clear that
    // follows has something to remove.
    feed(peer, "abcdef");
    put_cursor(0, 2);
    feed(peer, "\x1b");
    EXPECT_TRUE(interp_in_sequence(peer));
    // The pending ESC from the previous call combines with [K and clears from column 2 to the end
    // of the row.
    feed(peer, "[K");
    EXPECT_EQ(buffer_row(peer, 0), "ab");
    EXPECT_EQ(recorder().row_text(peer, 0), "ab");

    // The position 10;5 arrives across three calls and lands on row 9, column 4.
    feed(peer, "\x1b[1");
    feed(peer, "0;");
    feed(peer, "5H");
    EXPECT_EQ(peer->window.y, 9);
    EXPECT_EQ(peer->window.x, 4);
}

TEST_F(Interpreter, SequenceBytesAreNeverShown)
{
    // ESC followed by a newline, a private-mode sequence, and a six-argument sequence with an
    // unknown final byte are all consumed. Only the four letters are written, and no second row
    // starts.
    feed(peer, "a\x1b\nb\x1b[?25hc\x1b[2;3;4;5;6;7xd");
    EXPECT_EQ(buffer_row(peer, 0), "abcd");
    EXPECT_EQ(buffer_row(peer, 1), "");
    EXPECT_EQ(recorder().row_text(peer, 0), "abcd");
}

// --- editing sequences --------------------------------------------------

struct EditCase {
    const char* name;
    std::string input;   // applied after the rows "one", "two", "three" with the cursor at (1, 1)
    std::vector<std::string> rows;
};

// A 5-row, 10-column window keeps the expected rows short.
class EditSequences : public Interpreter, public ::testing::WithParamInterface<EditCase> {
protected:
    void SetUp() override { make(5, 10); }
};

// The cursor at (1, 1) sits on the 'w' of "two".
TEST_P(EditSequences, ChangeTheWindow)
{
    const EditCase& c = GetParam();
    feed(peer, "one\ntwo\nthree");
    put_cursor(1, 1);
    feed(peer, c.input);
    EXPECT_EQ(buffer_rows(peer, 5), c.rows);
    expect_display_matches(peer);
}

// From the w: 2@ pushes "wo" right past two blanks, P removes the w, K clears the rest of the row,
// and J also clears the rows below. L opens a blank row at row 1, M removes row 1, and S scrolls
// off row 0. @, P and L do nothing without the bracket, while K works after ESC alone. Huge counts
// are limited to what remains of the row or of the window, so they clear from the cursor onward.
INSTANTIATE_TEST_SUITE_P(
    Table, EditSequences,
    ::testing::Values(
        EditCase{"insert_chars", "\x1b[2@", {"one", "t  wo", "three", "", ""}},
        EditCase{"insert_chars_needs_bracket", "\x1b@", {"one", "two", "three", "", ""}},
        EditCase{"delete_char", "\x1b[P", {"one", "to", "three", "", ""}},
        EditCase{"delete_char_needs_bracket", "\x1bP", {"one", "two", "three", "", ""}},
        EditCase{"clear_to_eol", "\x1b[K", {"one", "t", "three", "", ""}},
        EditCase{"clear_to_eol_esc_alone", "\x1bK", {"one", "t", "three", "", ""}},
        EditCase{"clear_to_eos", "\x1b[J", {"one", "t", "", "", ""}},
        EditCase{"insert_line", "\x1b[L", {"one", "", "two", "three", ""}},
        EditCase{"insert_line_needs_bracket", "\x1bL", {"one", "two", "three", "", ""}},
        EditCase{"delete_line", "\x1b[M", {"one", "three", "", "", ""}},
        // Reverse index scrolls only at the top; below it the cursor moves up.
        EditCase{"reverse_index_below_the_top", "\x1bMx", {"oxe", "two", "three", "", ""}},
        EditCase{"reverse_index_at_the_top", "\x1bM\x1bMx", {" x", "one", "two", "three", ""}},
        EditCase{"private_final_is_ignored", "\x1b[?M", {"one", "two", "three", "", ""}},
        EditCase{"scroll_up", "\x1bS", {"two", "three", "", "", ""}},
        EditCase{"huge_insert_chars", "\x1b[99999999999@", {"one", "t", "three", "", ""}},
        EditCase{"huge_delete_chars", "\x1b[99999999999P", {"one", "t", "three", "", ""}},
        EditCase{"huge_insert_lines", "\x1b[99999999999L", {"one", "", "", "", ""}},
        EditCase{"huge_delete_lines", "\x1b[99999999999M", {"one", "", "", "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// 2;4r selects rows 1 to 3 of the window, counting from zero.
TEST_F(Interpreter, ScrollRegionArgumentsCountFromOne)
{
    make(5, 10);
    feed(peer, "\x1b[2;4r");
    EXPECT_EQ(peer->window.scroll_top, 1);
    EXPECT_EQ(peer->window.scroll_bottom, 3);
}

// --- text bytes ---------------------------------------------------------

struct TextCase {
    const char* name;
    bool raw;
    std::string input;
    std::vector<std::string> rows;   // first three rows
    int y, x;
};

class TextBytes : public Interpreter, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextBytes, AreApplied)
{
    const TextCase& c = GetParam();
    // FLAG_RAW is set before any input is fed.
    if (c.raw)
        peer->flags |= FLAG_RAW;
    feed(peer, c.input);
    EXPECT_EQ(buffer_rows(peer, 3), c.rows);
    EXPECT_EQ(peer->window.y, c.y);
    EXPECT_EQ(peer->window.x, c.x);
    expect_display_matches(peer);
}

// Carriage return starts a new line, but under raw it goes back to column 0 and c overwrites a.
// Outside raw, 0xfe erases one character, 0x15 kills the line and 0x17 erases the last word but
// keeps its space, leaving the cursor at 3. Backspace moves without erasing and stops at column 0.
// Tab from column 1 reaches column 8, where b is written. Other control bytes and high bytes are
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, TextBytes,
    ::testing::Values(
        TextCase{"cr_starts_new_line", false, "ab\rc", {"ab", "c", ""}, 1, 1},
        TextCase{"cr_raw_returns_to_column_0", true, "ab\rc", {"cb", "", ""}, 0, 1},
        TextCase{"newline", false, "ab\ncd", {"ab", "cd", ""}, 1, 2},
        TextCase{"erase", false, "ab\xfe" "c", {"ac", "", ""}, 0, 2},
        TextCase{"erase_ignored_raw", true, "ab\xfe" "c", {"abc", "", ""}, 0, 3},
        TextCase{"kill", false, "abc\x15" "d", {"d", "", ""}, 0, 1},
        TextCase{"kill_ignored_raw", true, "abc\x15" "d", {"abcd", "", ""}, 0, 4},
        TextCase{"word_erase", false, "ab cd\x17", {"ab", "", ""}, 0, 3},
        TextCase{"word_erase_ignored_raw", true, "ab cd\x17", {"ab cd", "", ""}, 0, 5},
        TextCase{"backspace_moves_without_erasing", false, "abc\x08\x08", {"abc", "", ""}, 0, 1},
        TextCase{"backspace_at_column_0", false, "\x08" "a", {"a", "", ""}, 0, 1},
        TextCase{"tab", false, "a\tb", {"a       b", "", ""}, 0, 9},
        TextCase{"other_bytes_ignored", false, "a\x01\x7f\x80\xff" "b", {"ab", "", ""}, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Interpreter, EditCharacterThatIsAControlActsAsThatControlWhenRaw)
{
    // With backspace as the erase character and raw off, it erases: the b goes and the cursor ends
    // on column 1.
    peer->stream.edit_rub = 0x08;
    feed(peer, "ab\x08");
    EXPECT_EQ(buffer_row(peer, 0), "a");
    EXPECT_EQ(peer->window.x, 1);

    // A fresh peer, so the raw half starts from an empty window.
    make(24, 80);
    peer->stream.edit_rub = 0x08;
    peer->flags |= FLAG_RAW;
    // Under raw the same byte acts as a plain backspace, moving back over the b without erasing
    // it.
    feed(peer, "ab\x08");
    EXPECT_EQ(buffer_row(peer, 0), "ab");
    EXPECT_EQ(peer->window.x, 1);
}

TEST_F(Interpreter, PrintableEditCharacterIsText)
{
    // A printable kill character is written as text instead of clearing the line.
    peer->stream.edit_kill = '@';
    feed(peer, "a@b");
    EXPECT_EQ(buffer_row(peer, 0), "a@b");
}

TEST_F(Interpreter, BellGoesToStandardError)
{
    ::testing::internal::CaptureStderr();
    // The bell byte goes to standard error and takes no column, so a and b stay side by side.
    feed(peer, "a\x07" "b");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\x07");
    EXPECT_EQ(buffer_row(peer, 0), "ab");
}

TEST_F(Interpreter, EveryCallEndsWithAFlush)
{
    // The input ends inside an unfinished sequence, yet the last display call is still a flush.
    feed(peer, "abc\x1b[");
    ASSERT_FALSE(recorder().calls.empty());
    EXPECT_EQ(recorder().calls.back(), "flush");
    // The log is cleared, so the second check sees only the second call's display calls.
    recorder().clear_calls();
    feed(peer, "2J");
    ASSERT_FALSE(recorder().calls.empty());
    EXPECT_EQ(recorder().calls.back(), "flush");
}

// --- the right margin ---------------------------------------------------

TEST_F(Interpreter, LastColumnWithoutWrapIsWrittenThenNewLine)
{
    // Without FLAG_WRAP, the character in the last column is stored and the cursor goes to the
    // start of the next row. The next character then begins row 1.
    make(4, 10);
    feed(peer, "0123456789");
    EXPECT_EQ(buffer_row(peer, 0), "0123456789");
    EXPECT_EQ(peer->window.y, 1);
    EXPECT_EQ(peer->window.x, 0);
    feed(peer, "X");
    EXPECT_EQ(buffer_row(peer, 1), "X");
    expect_display_matches(peer);
}

TEST_F(Interpreter, SpaceAtLastColumnWithWrapOnlyBreaksTheLine)
{
    make(4, 10);
    // With wrap on, a space reaching the last column, column 9, is dropped and only ends the row;
    // b starts row 1.
    peer->flags |= FLAG_WRAP;
    feed(peer, "abcdefghi b");
    EXPECT_EQ(buffer_row(peer, 0), "abcdefghi");
    EXPECT_EQ(buffer_row(peer, 1), "b");
    EXPECT_EQ(peer->window.y, 1);
    EXPECT_EQ(peer->window.x, 1);
}

struct WrapCase {
    int cols;    // the cursor reaches the last column, cols - 1
    int space;   // column of the only space on the line
    bool wraps;
};

// The line fills columns 0 to cols - 2 with letters, with one space among them; Z then reaches the
// last column.
class WordWrap : public Interpreter, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(WordWrap, LooksBackALimitedDistance)
{
    const WrapCase& c = GetParam();
    make(4, c.cols);
    peer->flags |= FLAG_WRAP;
    std::string line;
    for (int i = 0; i < c.cols - 1; ++i)
        line += static_cast<char>('a' + i % 26);
    line[c.space] = ' ';
    feed(peer, line + "Z");

    // When the space is near enough, everything after it moves to the next row followed by Z, and
    // the cursor stops after Z.
    if (c.wraps) {
        std::string moved = line.substr(c.space + 1) + "Z";
        EXPECT_EQ(buffer_row(peer, 0), line.substr(0, c.space));
        EXPECT_EQ(buffer_row(peer, 1), moved);
        EXPECT_EQ(peer->window.y, 1);
        EXPECT_EQ(peer->window.x, static_cast<int>(moved.size()));
    } else {
        EXPECT_EQ(buffer_row(peer, 0), line + "Z");
        EXPECT_EQ(buffer_row(peer, 1), "");
        EXPECT_EQ(peer->window.y, 1);
        EXPECT_EQ(peer->window.x, 0);
    }
    expect_display_matches(peer);
}

// At column 20 the space may be at most nine columns back: 11 wraps and 10 does not. At column 40
// it may be nineteen back, and 41 of 60 shows the same limit beyond 40. A space two columns back,
// at 18 of 21, wraps and carries one letter with Z. Three columns are too narrow to look back at
// all.
INSTANTIATE_TEST_SUITE_P(
    Limits, WordWrap,
    ::testing::Values(WrapCase{21, 11, true},    // column 20: nine columns back
                      WrapCase{21, 10, false},
                      WrapCase{41, 21, true},    // column 40: nineteen back
                      WrapCase{41, 20, false},
                      WrapCase{61, 41, true},    // beyond 40 still nineteen
                      WrapCase{61, 40, false},
                      WrapCase{21, 18, true},
                      WrapCase{3, 0, false}),    // too narrow to look back
    [](const auto& info) {
        // Names such as cols21_space11 keep every case distinct.
        return "cols" + std::to_string(info.param.cols) + "_space" +
               std::to_string(info.param.space);
    });

TEST_F(Interpreter, WrapWordWithoutASpaceLeavesTheLine)
{
    make(4, 21);
    // Twenty letters in 21 columns leave the cursor on the last column, before any wrap happens.
    feed(peer, "abcdefghijklmnopqrst");
    // wrap_word is called directly here. With no space on the row it returns -1 and leaves both
    // the row and the cursor's row unchanged.
    EXPECT_EQ(wrap_word(peer), -1);
    EXPECT_EQ(buffer_row(peer, 0), "abcdefghijklmnopqrst");
    EXPECT_EQ(peer->window.y, 0);
}

}  // namespace
