// The interpreter's VT100 line wrap (ESC [ ? 7 h) and its operating-system
// commands (ESC ] ... BEL or ESC \), which are consumed unseen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/user.h"
#include "client/screen/interpreter.h"
#include "client/screen/region.h"
#include "client/screen/window.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"

namespace {

using rows_t = std::vector<std::string>;

void feed(user_record* u, const std::string& bytes)
{
    show_input(u, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<int>(bytes.size()));
}

rows_t buffer_rows(const user_record* u)
{
    rows_t rows;
    for (int r = 0; r < u->window.rows; ++r)
        rows.push_back(buffer_row(u, r));
    return rows;
}

// A party's window of 3 x 5, raw and scrolling as while a command runs.
user_record* command_window()
{
    fixture_reset(24, 80);
    user_record* u = fixture_peer("bob", 0);
    resize_win(u, 3, 5);
    u->flags = FLAG_RAW | FLAG_SCROLL;
    return u;
}

struct WrapCase {
    const char* name;
    std::string input;   // after ESC [ ? 7 h
    rows_t rows;
    int y, x;
};

class VtWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(VtWrap, WrapsAsAVt100)
{
    const WrapCase& c = GetParam();
    user_record* u = command_window();
    feed(u, "\x1b[?7h" + c.input);
    EXPECT_EQ(buffer_rows(u), c.rows);
    EXPECT_EQ(u->window.y, c.y);
    EXPECT_EQ(u->window.x, c.x);
    for (int r = 0; r < u->window.rows; ++r)
        EXPECT_EQ(recorder().row_text(u, r), buffer_row(u, r)) << "row " << r;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VtWrap,
    ::testing::Values(
        // The cursor stays on the last column until the next character.
        WrapCase{"full_line_waits", "abcde", {"abcde", "", ""}, 0, 4},
        WrapCase{"next_character_wraps", "abcdef", {"abcde", "f", ""}, 1, 1},
        WrapCase{"full_line_and_newline_take_one_row", "abcde\r\nf", {"abcde", "f", ""}, 1, 1},
        WrapCase{"bottom_right_corner_does_not_scroll",
                 "\x1b[3;1Habcde", {"", "", "abcde"}, 2, 4},
        WrapCase{"wrap_on_the_last_row_scrolls", "\x1b[3;1Habcdefg", {"", "abcde", "fg"}, 2, 2},
        // Any control or motion cancels the pending wrap.
        WrapCase{"backspace_cancels", "abcde\bX", {"abcXe", "", ""}, 0, 4},
        WrapCase{"carriage_return_cancels", "abcde\rX", {"Xbcde", "", ""}, 0, 1},
        WrapCase{"cursor_motion_cancels", "abcde\x1b[1;5HX", {"abcdX", "", ""}, 0, 4},
        WrapCase{"forward_past_the_edge_cancels", "abcde\x1b[CX", {"abcdX", "", ""}, 0, 4},
        // Mode off: the last column breaks the line at once, as before.
        WrapCase{"reset_restores_the_talk_margin", "\x1b[?7labcdef", {"abcde", "    f", ""}, 2, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VtWrapMode, SetAndResetAmongOtherModes)
{
    user_record* u = command_window();
    feed(u, "\x1b[?25;7h");
    EXPECT_TRUE(interp_autowrap(u));
    feed(u, "\x1b[7l");   // not a private mode
    EXPECT_TRUE(interp_autowrap(u));
    feed(u, "\x1b[?1;7l");
    EXPECT_FALSE(interp_autowrap(u));
}

struct OscCase {
    const char* name;
    std::vector<std::string> reads;   // the text, split as it arrives
    std::string row0;
};

class OperatingSystemCommands : public ::testing::TestWithParam<OscCase> {};

TEST_P(OperatingSystemCommands, AreNeverShown)
{
    const OscCase& c = GetParam();
    fixture_reset(24, 80);
    user_record* u = fixture_peer("bob", 0);
    for (const std::string& part : c.reads)
        feed(u, part);
    EXPECT_EQ(buffer_row(u, 0), c.row0);
    EXPECT_EQ(recorder().row_text(u, 0), c.row0);
    EXPECT_FALSE(interp_in_sequence(u));
}

TEST(OperatingSystemCommand, RunawayEndsWithTheLine)
{
    // A stray ESC ']' from a party hides the rest of its line, no more.
    fixture_reset(24, 80);
    user_record* u = fixture_peer("bob", 0);
    feed(u, "a\x1b]hello\nworld");
    EXPECT_EQ(buffer_row(u, 0), "a");
    EXPECT_EQ(buffer_row(u, 1), "world");
    EXPECT_FALSE(interp_in_sequence(u));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OperatingSystemCommands,
    ::testing::Values(
        OscCase{"ended_by_bel", {"a\x1b]0;user@host: ~\x07" "b"}, "ab"},
        OscCase{"ended_by_string_terminator", {"a\x1b]2;title\x1b\\b"}, "ab"},
        OscCase{"split_across_reads", {"a\x1b", "]0;us", "er\x1b", "\\b"}, "ab"},
        OscCase{"control_inside_is_swallowed", {"a\x1b]0;x\ty\x08\x07" "b"}, "ab"},
        OscCase{"cancel_aborts", {"a\x1b]0;x\x18" "b"}, "ab"},
        OscCase{"device_control_string", {"a\x1bPq#0;2;0;0;0#0~~@@\x1b\\b"}, "ab"},
        OscCase{"application_program_command", {"a\x1b_", "Gf=24\x1b\\b"}, "ab"},
        OscCase{"charset_selections", {"a\x1b(B\x1b)0\x1b(", "Bb"}, "ab"},
        // ESC and another byte: the command ends and a sequence begins.
        OscCase{"escape_starts_a_sequence", {"xyz\x1b]0;t\x1b[1;2Hb"}, "xbz"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
