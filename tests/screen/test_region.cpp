// Window sizes, regions, window dumps and raw drawing.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/core/user.h"
#include "client/screen/interpreter.h"
#include "client/peer/peer_stream.h"
#include "client/screen/region.h"
#include "client/screen/window.h"
#include "screen_test_util.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"

namespace {

using rows_t = std::vector<std::string>;

std::string spaces(int n)
{
    return std::string(n, ' ');
}

// Shared helpers: make resets the fixture to the given size and returns its window record with the
// given flags set, and rec is the recording display behind every test.
class RegionTest : public ::testing::Test {
protected:
    user_record* make(int rows, int cols, std::uint32_t flags = 0)
    {
        user_record* u = fixture_reset(rows, cols);
        u->flags = flags;
        return u;
    }
    recording_display& rec() { return recorder(); }

    // Everything spew_term writes for the window.
    std::string spew(user_record* u, int rows, int cols)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        spew_term(u, fds[1], rows, cols);
        close(fds[1]);
        std::string out;
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, n);
        close(fds[0]);
        return out;
    }
};

rows_t ten_rows()
{
    return {"L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8", "L9"};
}

// In "wrapped ring" the five rows kept are the ones ending at the cursor's row L3, taken oldest
// first, so the cursor ends on the last row, 4. In the third case the 'X' sits at column 5,
// outside the five columns kept, so that row counts as blank. The cursor's column stays 2 in all
// four cases.
TEST_F(RegionTest, ShrinkingUnrollsTheRing)
{
    struct Case {
        const char* name;
        rows_t before;
        int rows, cols;
        rows_t after;
        int new_y;
    } cases[] = {
        {"wrapped ring", ten_rows(), 5, 10, {"L9", "L0", "L1", "L2", "L3"}, 4},
        {"oldest row blank",
         {"L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8", ""},
         5, 10, {"L0", "L1", "L2", "L3", ""}, 3},
        {"oldest row blank in the columns kept",
         {"L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8", "     X"},
         5, 5, {"L0", "L1", "L2", "L3", ""}, 3},
        {"cursor row only", {"", "", "", "L3"}, 3, 10, {"L3", "", ""}, 0},
    };
    // Each case starts from a fresh 10 x 10 window.
    for (const auto& c : cases) {
        user_record* u = make(10, 10);
        fill_rows(u, c.before, 3, 2);
        resize_win(u, c.rows, c.cols);
        EXPECT_EQ(u->window.win_rows, c.rows) << c.name;
        EXPECT_EQ(u->window.win_cols, c.cols) << c.name;
        EXPECT_EQ(u->window.rows, c.rows) << c.name;
        EXPECT_EQ(u->window.cols, c.cols) << c.name;
        EXPECT_EQ(u->window.scroll_top, 0) << c.name;
        EXPECT_EQ(u->window.scroll_bottom, c.rows - 1) << c.name;
        rows_t got;
        for (int r = 0; r < c.rows; ++r)
            got.push_back(buffer_row(u, r).substr(0, c.cols));
        EXPECT_EQ(got, c.after) << c.name;
        EXPECT_EQ(u->window.y, c.new_y) << c.name;
        EXPECT_EQ(u->window.x, 2) << c.name;
        EXPECT_TRUE(mirrors(u)) << c.name;
        EXPECT_EQ(rec().calls.back(), "flush") << c.name;
    }
}

// Growing from 5 x 10 to 8 x 20 adds blank rows after "c" and leaves the cursor at (2, 1).
TEST_F(RegionTest, GrowingKeepsAllRowsOldestFirst)
{
    user_record* u = make(5, 10);
    fill_rows(u, {"a", "b", "c"}, 2, 1);
    resize_win(u, 8, 20);
    EXPECT_EQ(buffer_rows(u), (rows_t{"a", "b", "c", "", "", "", "", ""}));
    EXPECT_EQ(u->window.y, 2);
    EXPECT_EQ(u->window.x, 1);
    EXPECT_TRUE(mirrors(u));

    // The new columns are usable and blank.
    move_term(u, 0, 19);
    addch_term(u, 'z');
    EXPECT_EQ(buffer_row(u, 0), "a" + spaces(18) + "z");
}

TEST_F(RegionTest, WrappedRingGrowsInOrder)
{
    user_record* u = make(4, 10);
    // The cursor sits on "f", so after growing, the rows come out oldest first as d, e, f, and the
    // cursor follows "f" to row 2.
    fill_rows(u, {"e", "f", "", "d"}, 1, 1);   // newest row 1, oldest row 3
    resize_win(u, 6, 10);
    EXPECT_EQ(buffer_rows(u), (rows_t{"d", "e", "f", "", "", ""}));
    EXPECT_EQ(u->window.y, 2);
    EXPECT_TRUE(mirrors(u));
}

// Narrowing to 4 columns drops columns 4 to 9. Widening to 8 afterwards must not bring "4567"
// back.
TEST_F(RegionTest, WideningAfterNarrowingShowsNoStaleText)
{
    user_record* u = make(4, 10);
    fill_rows(u, {"0123456789", "0123456789", "0123456789", "0123456789"}, 3, 0);
    resize_win(u, 4, 4);
    EXPECT_EQ(buffer_row(u, 0), "0123");
    resize_win(u, 4, 8);
    EXPECT_EQ(buffer_rows(u), (rows_t{"0123", "0123", "0123", "0123"}));
    EXPECT_TRUE(mirrors(u));
}

// The cursor starts at (3, 9). After narrowing to 5 columns it is on the last column, 4, with
// at_edge set. A size of 0 by -7 is clamped to 1 x 1 with the cursor at (0, 0).
TEST_F(RegionTest, ResizeClampsTheCursorAndSizes)
{
    user_record* u = make(4, 10);
    move_term(u, 3, 9);
    resize_win(u, 4, 5);
    EXPECT_EQ(u->window.x, 4);
    EXPECT_TRUE(u->window.at_edge);
    resize_win(u, 0, -7);
    EXPECT_EQ(u->window.win_rows, 1);
    EXPECT_EQ(u->window.win_cols, 1);
    EXPECT_EQ(u->window.y, 0);
    EXPECT_EQ(u->window.x, 0);
    EXPECT_TRUE(mirrors(u));
}

// A resize to the current size makes no display call at all and leaves the cursor at column 4.
TEST_F(RegionTest, SameSizeDoesNothingAtAll)
{
    user_record* u = make(24, 80);
    fill_rows(u, {"text"}, 0, 4);
    rec().clear_calls();
    resize_win(u, 24, 80);
    EXPECT_TRUE(rec().calls.empty());
    EXPECT_EQ(u->window.x, 4);
}

// Reads whatever is waiting on a socket without blocking.
std::string pending(int fd)
{
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        out.append(buf, n);
    return out;
}

// The out-of-band size packet a peer receives.
std::string size_packet(unsigned char type, int rows, int cols)
{
    return std::string{char(OOB_MARK), char(SIZE_PKT_SIZE), char(type), 0, 0, 0,
                       char(rows >> 8),  char(rows & 0xff), char(cols >> 8), char(cols & 0xff)};
}

// Bob's record is given one end of a socket pair and put on the connect list, so whatever is sent
// to bob arrives on the other end.
TEST_F(RegionTest, PeersLearnSizesAndRegions)
{
    user_record* u = make(24, 80);
    user_record* bob = fixture_peer("bob");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    bob->fd = sv[0];
    push_connect_list(bob);

    resize_win(u, 24, 80);   // same size: not a word
    resize_win(bob, 24, 80);
    EXPECT_EQ(pending(sv[1]), "");

    // Resizing the local window sends OOB_MY_SIZE; resizing bob's view sends OOB_YOUR_SIZE. Both
    // carry the new size.
    resize_win(u, 20, 60);
    EXPECT_EQ(pending(sv[1]), size_packet(OOB_MY_SIZE, 20, 60));
    resize_win(bob, 10, 70);
    EXPECT_EQ(pending(sv[1]), size_packet(OOB_YOUR_SIZE, 10, 70));

    // Setting a region announces its size, and ending it announces 0 by 0.
    set_win_region(u, 5, 30);
    EXPECT_EQ(pending(sv[1]), size_packet(OOB_REGION, 5, 30));
    end_win_region(u);
    EXPECT_EQ(pending(sv[1]), size_packet(OOB_REGION, 0, 0));

    // A peer's own region is not announced back to anyone.
    set_win_region(bob, 5, 30);
    end_win_region(bob);
    EXPECT_EQ(pending(sv[1]), "");
    close(sv[1]);
}

// A region stays in force through a resize, with its border, cut to what
// the window leaves of it; the text inside keeps its rows.
struct RegionResizeCase {
    const char* name;
    std::vector<std::pair<int, int>> sizes;   // resized to each in turn
    rows_t rows;
    int active_rows, active_cols;
};

class RegionResize : public RegionTest, public ::testing::WithParamInterface<RegionResizeCase> {};

TEST_P(RegionResize, KeepsTheRegionClippedToTheWindow)
{
    const RegionResizeCase& c = GetParam();
    user_record* u = make(6, 10);
    set_win_region(u, 3, 5);
    fill_rows(u, {"ab", "cd", "ef"}, 2, 1);
    for (auto [rows, cols] : c.sizes)
        resize_win(u, rows, cols);
    EXPECT_EQ(buffer_rows(u), c.rows);
    EXPECT_TRUE(u->window.region_on);
    EXPECT_EQ(u->window.rows, c.active_rows);
    EXPECT_EQ(u->window.cols, c.active_cols);
    EXPECT_EQ(u->window.y, 2);
    EXPECT_EQ(u->window.x, 1);
    EXPECT_TRUE(mirrors(u));
}

// In "grown" the region stays 3 x 5, with '%' at column 5 and a bottom row of six '%'. At width 5
// there is no room for the right border, so only the bottom row of five '%' shows. At 3 x 4 the
// region is cut to the window and no border fits.
INSTANTIATE_TEST_SUITE_P(
    Table, RegionResize,
    ::testing::Values(
        RegionResizeCase{"grown", {{4, 12}}, {"ab   %", "cd   %", "ef   %", "%%%%%%"}, 3, 5},
        RegionResizeCase{"as_wide_as_the_region",
                         {{8, 5}},
                         {"ab", "cd", "ef", "%%%%%", "", "", "", ""},
                         3, 5},
        RegionResizeCase{"smaller_than_the_region", {{3, 4}}, {"ab", "cd", "ef"}, 3, 4},
        RegionResizeCase{"shrunk_and_grown_again",
                         {{3, 4}, {6, 10}},
                         {"ab   %", "cd   %", "ef   %", "%%%%%%", "", ""},
                         3, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// After end_win_region the rows and columns follow the window alone. rows_t(8) is eight empty
// rows, so the buffer is blank.
TEST_F(RegionTest, EndedRegionDoesNotComeBackOnResize)
{
    user_record* u = make(6, 10);
    set_win_region(u, 3, 5);
    end_win_region(u);
    resize_win(u, 8, 12);
    EXPECT_EQ(u->window.rows, 8);
    EXPECT_EQ(u->window.cols, 12);
    EXPECT_EQ(buffer_rows(u), rows_t(8));
}

// The region flag is set, yet the active size stays 20 x 70 with no border. The old text is
// cleared and the cursor goes home.
TEST_F(RegionTest, RegionOfOneByOneIsTheWholeWindow)
{
    user_record* u = make(20, 70);
    fill_rows(u, {"old", "text"}, 1, 2);
    set_win_region(u, 1, 1);
    EXPECT_TRUE(u->window.region_on);
    EXPECT_EQ(u->window.rows, 20);
    EXPECT_EQ(u->window.cols, 70);
    EXPECT_EQ(buffer_rows(u), rows_t(20));
    EXPECT_EQ(u->window.y, 0);
    EXPECT_EQ(u->window.x, 0);
    EXPECT_TRUE(mirrors(u));
}

TEST_F(RegionTest, RegionBorderDrawnMovedAndShrunk)
{
    // A 10 x 40 region puts '%' at column 40 of rows 0 to 9, and row 10 holds 41 '%'. The old text
    // is cleared and the cursor goes home.
    user_record* u = make(20, 70);
    fill_rows(u, {"old", "text"}, 1, 2);
    rec().clear_calls();
    set_win_region(u, 10, 40);

    rows_t want(20);
    for (int r = 0; r < 10; ++r)
        want[r] = spaces(40) + "%";
    want[10] = std::string(41, '%');
    EXPECT_EQ(buffer_rows(u), want);
    EXPECT_EQ(u->window.rows, 10);
    EXPECT_EQ(u->window.cols, 40);
    EXPECT_EQ(u->window.scroll_top, 0);
    EXPECT_EQ(u->window.scroll_bottom, 9);
    EXPECT_EQ(u->window.y, 0);
    EXPECT_EQ(u->window.x, 0);
    EXPECT_EQ(rec().calls.back(), "flush");
    EXPECT_TRUE(mirrors(u));

    // Larger: the old border goes, the text and the cursor stay.
    move_term(u, 2, 3);
    put_text(u, "hi");
    // At 12 x 50 the border moves to column 50 and row 12. "hi" stays at columns 3 and 4 of row 2,
    // and the cursor stays after it at (2, 5).
    set_win_region(u, 12, 50);
    want.assign(20, "");
    for (int r = 0; r < 12; ++r)
        want[r] = spaces(50) + "%";
    want[2] = "   hi" + spaces(45) + "%";
    want[12] = std::string(51, '%');
    EXPECT_EQ(buffer_rows(u), want);
    EXPECT_EQ(u->window.y, 2);
    EXPECT_EQ(u->window.x, 5);
    EXPECT_TRUE(mirrors(u));

    // Smaller: everything outside the new region is blank.
    move_term(u, 11, 45);
    // The cursor at (11, 45) lies outside a 5 x 20 region, so it is clamped to that region's last
    // row and column, (4, 19).
    set_win_region(u, 5, 20);
    want.assign(20, "");
    for (int r = 0; r < 5; ++r)
        want[r] = spaces(20) + "%";
    want[2] = "   hi" + spaces(15) + "%";
    want[5] = std::string(21, '%');
    EXPECT_EQ(buffer_rows(u), want);
    EXPECT_EQ(u->window.y, 4);   // clamped into the region
    EXPECT_EQ(u->window.x, 19);
    EXPECT_TRUE(mirrors(u));
}

// A 4 x 3 region is as tall as the window, so only the right column at column 3 is drawn. A 2 x 6
// region is as wide as the window, so only the bottom row at row 2 is drawn.
TEST_F(RegionTest, RegionOnlyNarrowerOrOnlyShorter)
{
    struct Case {
        int rows, cols;
        rows_t want;
    } cases[] = {
        {4, 3, {"   %", "   %", "   %", "   %"}},
        {2, 6, {"", "", "%%%%%%", ""}},
    };
    for (const auto& c : cases) {
        user_record* u = make(4, 6);
        set_win_region(u, c.rows, c.cols);
        EXPECT_EQ(buffer_rows(u), c.want);
        EXPECT_EQ(u->window.rows, c.rows);
        EXPECT_EQ(u->window.cols, c.cols);
        EXPECT_TRUE(mirrors(u));
    }
}

// Each case runs in a 3 x 5 region of a 6 x 10 window holding ab, cdcdc, ef, with the cursor at
// (1, 1). Writing "vwxyz" there leaves "cvwxz": what goes past column 4 overwrites that column
// rather than wrapping. A tab from column 1 stops at 4, the region's last column.
TEST_F(RegionTest, OperationsInsideARegionLeaveTheBorder)
{
    // A 3 x 5 region in a 6 x 10 window.
    const std::string edge_row = "%%%%%%";
    struct Case {
        const char* name;
        std::uint32_t flags;
        void (*op)(user_record*);
        rows_t inside;   // the region's three rows afterwards
        int y, x;
    } cases[] = {
        {"write past the edge", 0, [](user_record* u) { put_text(u, "vwxyz"); },
         {"ab", "cvwxz", "ef"}, 1, 4},
        {"clear to end of row", 0, [](user_record* u) { clreol_term(u); }, {"ab", "c", "ef"}, 1, 1},
        {"clear to end of region", 0, [](user_record* u) { clreos_term(u); }, {"ab", "c", ""}, 1, 1},
        {"newline keeps the row after it blank, inside the region", 0,
         [](user_record* u) { newline_term(u); }, {"", "cdcdc", ""}, 2, 0},
        {"scroll mode scrolls the region", FLAG_SCROLL,
         [](user_record* u) {
             newline_term(u);
             newline_term(u);
         },
         {"cdcdc", "", ""}, 2, 0},
        {"delete a line", 0, [](user_record* u) { del_line_term(u, 1); }, {"ab", "ef", ""}, 1, 1},
        {"insert a line", 0, [](user_record* u) { add_line_term(u, 1); }, {"ab", "", "cdcdc"}, 1, 1},
        {"insert characters", 0, [](user_record* u) { add_char_term(u, 2); },
         {"ab", "c  dc", "ef"}, 1, 1},
        {"delete characters", 0, [](user_record* u) { del_char_term(u, 1); },
         {"ab", "ccdc", "ef"}, 1, 1},
        {"tab stops on the region's edge", 0, [](user_record* u) { tab_term(u); },
         {"ab", "cdcdc", "ef"}, 1, 4},
    };
    for (const auto& c : cases) {
        user_record* u = make(6, 10, c.flags);
        set_win_region(u, 3, 5);
        fill_rows(u, {"ab", "cdcdc", "ef"}, 1, 1);
        c.op(u);
        rows_t want;
        for (const auto& r : c.inside)
            want.push_back(r + spaces(5 - static_cast<int>(r.size())) + "%");
        want.push_back(edge_row);
        want.resize(6);
        EXPECT_EQ(buffer_rows(u), want) << c.name;
        EXPECT_EQ(u->window.y, c.y) << c.name;
        EXPECT_EQ(u->window.x, c.x) << c.name;
        EXPECT_TRUE(mirrors(u)) << c.name;
    }
}

// After the border is erased, "ab" and "cd" remain, the active size and the scroll region are the
// whole 6 x 10 window again, and the cursor stays at (1, 2).
TEST_F(RegionTest, EndRegionErasesTheBorderAndKeepsTheText)
{
    user_record* u = make(6, 10);
    set_win_region(u, 3, 5);
    fill_rows(u, {"ab", "cd"}, 1, 2);
    rec().clear_calls();
    end_win_region(u);
    EXPECT_EQ(buffer_rows(u), (rows_t{"ab", "cd", "", "", "", ""}));
    EXPECT_FALSE(u->window.region_on);
    EXPECT_EQ(u->window.rows, 6);
    EXPECT_EQ(u->window.cols, 10);
    EXPECT_EQ(u->window.scroll_bottom, 5);
    EXPECT_EQ(u->window.y, 1);
    EXPECT_EQ(u->window.x, 2);
    // The border goes from the screen at once, not at the next redraw.
    EXPECT_EQ(rec().count("flush"), 1);
    EXPECT_TRUE(mirrors(u));
}

// On a 24-row window a pair is taken only when 0 <= top <= bottom <= 23. So (0, 24) is refused,
// while (2, 2), a single row, is accepted. A refused pair leaves the earlier 1 to 20 in force.
TEST_F(RegionTest, ScrollRegionOutOfRangeIsIgnored)
{
    struct Case {
        int top, bottom;
        bool taken;
    } cases[] = {{5, 3, false}, {-1, 3, false}, {0, 24, false}, {24, 24, false},
                 {2, 2, true},  {0, 23, true},  {3, 10, true}};
    for (const auto& c : cases) {
        user_record* u = make(24, 80);
        set_scroll_region(u, 1, 20);
        set_scroll_region(u, c.top, c.bottom);
        EXPECT_EQ(u->window.scroll_top, c.taken ? c.top : 1) << c.top << "," << c.bottom;
        EXPECT_EQ(u->window.scroll_bottom, c.taken ? c.bottom : 20) << c.top << "," << c.bottom;
    }
}

// The dump is the rows, oldest first, joined by newlines up to the cursor's row, which is cut at
// the cursor's column: "second" with the cursor at column 3 sends "sec". A cursor at column 0
// below the text gives the trailing newline. A two-row receiver gets only the last two rows.
TEST_F(RegionTest, SpewWithoutARegion)
{
    struct Case {
        const char* name;
        rows_t rows;
        int y, x;
        int spew_rows;
        std::string out;
    } cases[] = {
        {"one line, cursor below it", {"hello"}, 1, 0, 24, "hello\n"},
        {"cursor inside its row", {"first", "second"}, 1, 3, 24, "first\nsec"},
        {"blank rows between kept", {"a", "", "b"}, 2, 1, 24, "a\n\nb"},
        {"wrapped ring", {"e", "f", "", "d"}, 1, 1, 24, "d\ne\nf"},
        {"receiver shows two rows", {"e", "f", "", "d"}, 1, 1, 2, "e\nf"},
        {"empty window", {}, 0, 0, 24, ""},
        {"trailing blanks are not sent", {"ab   ", "   c  "}, 1, 4, 24, "ab\n   c"},
    };
    for (const auto& c : cases) {
        user_record* u = make(4, 10);
        fill_rows(u, c.rows, c.y, c.x);
        EXPECT_EQ(spew(u, c.spew_rows, 80), c.out) << c.name;
    }
}

TEST_F(RegionTest, SpewOfARegionEndsWithTheCursorPosition)
{
    user_record* u = make(6, 20);
    set_win_region(u, 3, 10);
    fill_rows(u, {"ab", "", "xyz"}, 1, 4);
    // Each region row is addressed one-based at column 1 and then written; the blank second row
    // gets only its address. The final address, row 2 column 5, is the cursor at (1, 4).
    EXPECT_EQ(spew(u, 24, 80), "\x1b[1;1Hab\x1b[2;1H\x1b[3;1Hxyz\x1b[2;5H");
    // The receiver's smaller size limits rows and columns.
    EXPECT_EQ(spew(u, 1, 1), "\x1b[1;1Ha\x1b[2;5H");
}

// A plain talk program knows no cursor address: it gets the region's rows
// down to the cursor as lines.
TEST_F(RegionTest, SpewOfARegionToAPlainTalkPeerIsLines)
{
    // The cursor is at (2, 1), so the plain peer gets rows 0 and 1 whole and the cursor's row cut
    // to one character, "x".
    user_record* u = make(6, 20);
    set_win_region(u, 3, 10);
    fill_rows(u, {"ab", "", "xyz"}, 2, 1);
    user_record* cat = fixture_peer("cat", 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    cat->fd = sv[0];   // closed with the record
    // Registering the descriptor in fd_to_user lets spew_term find the peer's record from the
    // descriptor it is given.
    fd_to_user[sv[0]] = cat;
    spew_term(u, sv[0], 24, 80);
    char buf[64];
    ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
    close(sv[1]);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "ab\n\nx");
}

// A peer's view of a window with a region wraps at its last row by default;
// the dump must arrive there whole, the top row included.
TEST_F(RegionTest, SpewOfARegionArrivesWholeInAPeersView)
{
    // Each dump is taken with the cursor at (0, 2) and then played into bob's 3 x 10 view with the
    // same region. The view must end with the same rows, trailing blanks removed, and the same
    // cursor.
    const rows_t cases[] = {
        {"# ", "", ""},
        {"top", "mid", "low"},
        {"", "", "end"},
    };
    for (const auto& rows : cases) {
        user_record* u = make(6, 20);
        set_win_region(u, 3, 10);
        fill_rows(u, rows, 0, 2);
        const std::string bytes = spew(u, 24, 80);

        user_record* bob = fixture_peer("bob");
        bob->flags = 0;   // wrapping, as every view of a peer starts
        resize_win(bob, 3, 10);
        set_win_region(bob, 3, 10);
        show_input(bob, reinterpret_cast<const unsigned char*>(bytes.data()),
                   static_cast<int>(bytes.size()));
        rows_t want;
        for (const auto& r : rows)
            want.push_back(r.substr(0, r.find_last_not_of(' ') + 1));
        EXPECT_EQ(buffer_rows(bob), want) << rows[0];
        EXPECT_EQ(bob->window.y, 0);
        EXPECT_EQ(bob->window.x, 2);
    }
}

TEST_F(RegionTest, SpewToABadDescriptorIsSilent)
{
    user_record* u = make(4, 10);
    fill_rows(u, {"abc"}, 1, 0);
    ::testing::internal::CaptureStderr();
    spew_term(u, -1, 24, 80);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(RegionTest, RawTermDrawsWithoutTouchingTheBuffer)
{
    // raw_term repeats the text until len characters are drawn, so "ab" with len 5 at column 2
    // draws "  ababa". It stops at a control byte and at the window's last column, where column 17
    // leaves room for "xyz" only. The buffer and cursor must not change, and the cases that draw
    // nothing make no display call.
    struct Case {
        const char* name;
        int row, col;
        const char* text;
        int len;
        std::string drawn;   // text of the drawn image's row
    } cases[] = {
        {"one character repeated", 1, 0, "-", 10, "----------"},
        {"text repeats", 1, 2, "ab", 5, "  ababa"},
        {"stops at a control byte", 1, 0, "ab\001cd", 9, "ab"},
        {"cut at the window's edge", 1, 17, "xyz!", 10, spaces(17) + "xyz"},
        {"row out of range", 20, 0, "x", 1, ""},
        {"negative column", 1, -1, "x", 1, ""},
        {"empty text", 1, 0, "", 5, ""},
    };
    for (const auto& c : cases) {
        user_record* u = make(4, 20);
        move_term(u, 2, 3);
        rec().clear_calls();
        raw_term(u, c.row, c.col, c.text, c.len);
        EXPECT_EQ(rec().row_text(u, 1), c.drawn) << c.name;
        EXPECT_EQ(buffer_rows(u), rows_t(4)) << c.name;
        EXPECT_EQ(u->window.y, 2) << c.name;
        EXPECT_EQ(u->window.x, 3) << c.name;
        if (c.drawn.empty()) {
            EXPECT_TRUE(rec().calls.empty()) << c.name;
        }
    }
}

TEST_F(RegionTest, RawTermTenTimes)
{
    user_record* u = make(4, 20);
    // One move to (0, 0) comes first, followed by ten separate addch calls of '='.
    raw_term(u, 0, 0, "=", 10);
    EXPECT_EQ(rec().count("addch(=)"), 10);
    EXPECT_EQ(rec().calls.front(), "move(0,0)");
}

// A pseudo-terminal pair for the terminal-attribute tests.
struct pty_pair {
    int master = -1, slave = -1;
    // On any failure slave stays -1, which makes the tests below skip. The destructor closes only
    // the descriptors that were opened.
    pty_pair()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) || unlockpt(master))
            return;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~pty_pair()
    {
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }
};

TEST_F(RegionTest, TerminalSizeReachesAPseudoTerminal)
{
    pty_pair pty;
    if (pty.slave < 0)
        GTEST_SKIP() << "no pseudo-terminal";
    // The size is set through the master and read back through the slave, since both ends share
    // one window size.
    set_terminal_size(pty.master, 30, 100);
    struct winsize ws {};
    ASSERT_EQ(ioctl(pty.slave, TIOCGWINSZ, &ws), 0);
    EXPECT_EQ(ws.ws_row, 30);
    EXPECT_EQ(ws.ws_col, 100);

    // Not a terminal: quietly nothing.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ::testing::internal::CaptureStderr();
    set_terminal_size(fds[0], 30, 100);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    close(fds[0]);
    close(fds[1]);
}

TEST_F(RegionTest, TerminalFlagsRestoreTheSavedModes)
{
    // make comes first so the fixture is in place. saved_modes is then filled from the slave, with
    // ECHO and ICANON flipped afterwards, so set_terminal_flags must flip them back.
    make(4, 10);
    pty_pair pty;
    if (pty.slave < 0)
        GTEST_SKIP() << "no pseudo-terminal";
    ASSERT_EQ(tcgetattr(pty.slave, &saved_modes), 0);
    struct termios changed = saved_modes;
    changed.c_lflag ^= ECHO | ICANON;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &changed), 0);
    set_terminal_flags(pty.slave);
    struct termios now {};
    ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
    EXPECT_EQ(now.c_lflag & (ECHO | ICANON), saved_modes.c_lflag & (ECHO | ICANON));
}

TEST_F(RegionTest, TerminalFlagsOnAPipeReportTheFailure)
{
    make(4, 10);
    end_term();   // no display: the report goes to stderr
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ::testing::internal::CaptureStderr();
    // tcsetattr on a pipe fails, so the report must contain the "tcsetattr failed: " prefix.
    set_terminal_flags(fds[0]);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tcsetattr failed: "), std::string::npos) << err;
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
