// Editing operations on a window: the buffer they leave, what they draw.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/menus/menu_engine.h"
#include "client/screen/region.h"
#include "client/screen/window.h"
#include "screen_test_util.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"

namespace {

using rows_t = std::vector<std::string>;

// Drives the window editing operations on a user_record built by the client fixture and checks
// three results: the buffer rows, the cursor fields y, x and at_edge, and the calls the recording
// display logged. Most cases fill rows with fill_rows and put the cursor at a row and column, then
// clear the recorded calls. After that they run one operation, so the counts and call lists cover
// only that operation. mirrors() is checked after nearly every operation. Later tests cover
// message rows, opening and closing, centring, redrawing every window, and the frame-timed updates
// for bulk reads.
class WindowTest : public ::testing::Test {
protected:
    user_record* make(int rows, int cols, std::uint32_t flags = 0)
    {
        // Resetting the fixture and then overwriting flags means every case starts with an empty
        // window and only the flags it names; the default 0 clears any flags the reset left.
        user_record* u = fixture_reset(rows, cols);
        u->flags = flags;
        return u;
    }
    recording_display& rec() { return recorder(); }
};

TEST_F(WindowTest, EightyOneCharactersStopOnTheLastColumn)
{
    user_record* u = make(24, 80);
    std::string text;
    for (int i = 0; i < 81; ++i)
        text += static_cast<char>('!' + i);
    put_text(u, text);

    // The 80th and 81st characters both land on column 79, the later one replacing the earlier,
    // and the cursor stays there with at_edge set instead of moving to row 1.
    EXPECT_EQ(buffer_row(u, 0), text.substr(0, 79) + text[80]);
    EXPECT_EQ(buffer_row(u, 1), "");
    EXPECT_EQ(u->window.y, 0);
    EXPECT_EQ(u->window.x, 79);
    EXPECT_TRUE(u->window.at_edge);
    EXPECT_TRUE(mirrors(u));
}

TEST_F(WindowTest, AddchIgnoresWhatIsNotPrintable)
{
    user_record* u = make(4, 10);
    // Control codes, DEL, 0xFE, -1, a value above a byte and newline are all rejected: no cell, no
    // cursor move, no display call.
    for (int c : {0x07, 0x1f, 0x7f, 0xfe, -1, 0x141, int('\n')})
        addch_term(u, c);
    EXPECT_EQ(buffer_row(u, 0), "");
    EXPECT_EQ(u->window.x, 0);
    EXPECT_TRUE(rec().calls.empty());
}

TEST_F(WindowTest, MoveClampsAndSetsAtEdge)
{
    struct Case {
        int row, col;
        int y, x;
        bool edge;
    } cases[] = {
        {2, 3, 2, 3, false},     {-1, 5, 23, 5, false},  {24, 0, 23, 0, false},
        {3, -1, 3, 79, true},    {3, 80, 3, 79, true},   {99, 999, 23, 79, true},
        {0, 79, 0, 79, false},
    };
    user_record* u = make(24, 80);
    for (const auto& c : cases) {
        // at_edge is preset to the opposite of the expected value, so each case shows move_term
        // sets it in both directions.
        u->window.at_edge = !c.edge;
        move_term(u, c.row, c.col);
        // Out-of-range rows clamp into 0 to 23 (-1 and 24 both give 23); out-of-range columns give
        // column 79 with at_edge set, while a move straight to column 79 leaves at_edge clear.
        EXPECT_EQ(u->window.y, c.y) << c.row << "," << c.col;
        EXPECT_EQ(u->window.x, c.x) << c.row << "," << c.col;
        EXPECT_EQ(bool(u->window.at_edge), c.edge) << c.row << "," << c.col;
        EXPECT_TRUE(mirrors(u));
    }
}

TEST_F(WindowTest, RubErasesLeftOfTheCursorOrTheEdgeCell)
{
    user_record* u = make(4, 10);
    put_text(u, "abcdefghij");   // fills the row, cursor on column 9 at the edge
    rec().clear_calls();
    // At the edge the cell under the cursor ('j' in column 9) is erased without moving the cursor,
    // at_edge is cleared and only that one cell is drawn.
    rub_term(u);
    EXPECT_EQ(buffer_row(u, 0), "abcdefghi");
    EXPECT_EQ(u->window.x, 9);
    EXPECT_FALSE(u->window.at_edge);
    EXPECT_TRUE(mirrors(u));
    EXPECT_EQ(drawn_cells(), 1);

    rub_term(u);   // now an ordinary rub: 'i' goes, the cursor moves onto it
    EXPECT_EQ(buffer_row(u, 0), "abcdefgh");
    EXPECT_EQ(u->window.x, 8);
    EXPECT_TRUE(mirrors(u));

    move_term(u, 1, 0);
    rec().clear_calls();
    rub_term(u);   // column 0: nothing
    EXPECT_EQ(u->window.x, 0);
    EXPECT_TRUE(rec().calls.empty());
}

TEST_F(WindowTest, WordErase)
{
    struct Case {
        const char* row;
        int x;
        bool edge;
        int erased;
        const char* after;
        int new_x;
    } cases[] = {
        {"hello", 8, false, 8, "", 0},                    // word plus the blanks after it
        {"one two", 7, false, 3, "one", 4},
        {"one two", 6, false, 2, "one", 4},              // the rest of the row goes too
        {"   ", 2, false, 2, "", 0},                      // only blanks: they go
        {"word", 0, false, 0, "word", 0},                 // column 0: nothing
        {"abc defghi", 9, true, 6, "abc", 4},            // at the edge the last cell counts
    };
    // Worked case "one two" at x 7: cells 4 to 6 go, 3 are counted, the cursor lands on 4. At x 6
    // only the 2 cells left of the cursor are counted, yet the 'o' under the cursor is cleared
    // too. At the edge, x 9 counts the last cell, so 4 to 9 gives 6.
    for (const auto& c : cases) {
        user_record* u = make(2, 10);
        fill_rows(u, {c.row}, 0, c.x);
        u->window.at_edge = c.edge;
        rec().clear_calls();
        EXPECT_EQ(word_term(u), c.erased) << c.row << " @" << c.x;
        EXPECT_EQ(buffer_row(u, 0), c.after) << c.row << " @" << c.x;
        EXPECT_EQ(u->window.x, c.new_x) << c.row << " @" << c.x;
        EXPECT_TRUE(mirrors(u));
        // Erasing nothing must not touch the display.
        if (c.erased == 0) {
            EXPECT_TRUE(rec().calls.empty());
        }
    }
}

TEST_F(WindowTest, KillClearsTheRow)
{
    user_record* u = make(3, 10);
    fill_rows(u, {"keep", "some text", "keep"}, 1, 5);
    // The whole cursor row is cleared, including "text" to the right of the cursor, and the cursor
    // goes to column 0; the rows above and below stay.
    kill_term(u);
    EXPECT_EQ(buffer_rows(u), (rows_t{"keep", "", "keep"}));
    EXPECT_EQ(u->window.x, 0);
    EXPECT_TRUE(mirrors(u));

    rec().clear_calls();
    kill_term(u);   // already at column 0: nothing
    EXPECT_TRUE(rec().calls.empty());
}

TEST_F(WindowTest, TabStopsEveryEightColumns)
{
    struct Case {
        int x, new_x;
        bool edge;
    } cases[] = {{0, 8, false}, {7, 8, false}, {8, 16, false}, {71, 72, false},
                 {72, 79, true}, {75, 79, true}, {79, 79, true}};
    for (const auto& c : cases) {
        user_record* u = make(2, 80);
        move_term(u, 1, c.x);
        tab_term(u);
        EXPECT_EQ(u->window.y, 1);
        EXPECT_EQ(u->window.x, c.new_x) << "from " << c.x;
        EXPECT_EQ(bool(u->window.at_edge), c.edge) << "from " << c.x;
        EXPECT_TRUE(mirrors(u));
    }
}

TEST_F(WindowTest, Newline)
{
    const rows_t full = {"r0", "r1", "r2", "r3", "r4"};
    struct Case {
        const char* name;
        std::uint32_t flags;
        int y;
        rows_t after;
        int new_y, new_x;
        int scrolls;   // back end scrolls used
    } cases[] = {
        {"wraps to the top", 0, 4, {"", "", "r2", "r3", "r4"}, 0, 0, 0},
        {"middle row", 0, 1, {"r0", "r1", "", "", "r4"}, 2, 0, 0},
        {"next to last row", 0, 3, {"", "r1", "r2", "r3", ""}, 4, 0, 0},
        {"scrolls", FLAG_SCROLL, 4, {"r1", "r2", "r3", "r4", ""}, 4, 0, 1},
        {"scroll mode, next to last", FLAG_SCROLL, 3, {"r0", "r1", "r2", "r3", ""}, 4, 0, 0},
        {"raw keeps the column", FLAG_RAW, 1, full, 2, 3, 0},
        {"raw on the last row", FLAG_RAW, 4, full, 4, 3, 0},
        {"raw scrolls", FLAG_RAW | FLAG_SCROLL, 4, {"r1", "r2", "r3", "r4", ""}, 4, 3, 1},
    };
    for (const auto& c : cases) {
        user_record* u = make(5, 10, c.flags);
        fill_rows(u, full, c.y, 3);
        rec().clear_calls();
        newline_term(u);
        EXPECT_EQ(buffer_rows(u), c.after) << c.name;
        EXPECT_EQ(u->window.y, c.new_y) << c.name;
        EXPECT_EQ(u->window.x, c.new_x) << c.name;
        EXPECT_EQ(rec().count("scroll"), c.scrolls) << c.name;
        EXPECT_TRUE(mirrors(u)) << c.name;
        // When the buffer and the row are both unchanged (raw on the last row without scrolling),
        // no display call may be made at all.
        if (c.after == full && c.new_y == c.y) {
            EXPECT_TRUE(rec().calls.empty()) << c.name;
        }
    }
}

TEST_F(WindowTest, OneRowWindowNewlineClearsItsRow)
{
    user_record* u = make(1, 10);
    put_text(u, "abc");
    // In a one-row window the next row is the same row, so newline clears it and the cursor goes
    // to column 0.
    newline_term(u);
    EXPECT_EQ(buffer_row(u, 0), "");
    EXPECT_EQ(u->window.y, 0);
    EXPECT_EQ(u->window.x, 0);
    EXPECT_TRUE(mirrors(u));
}

TEST_F(WindowTest, ScrollInsideAScrollRegionRedraws)
{
    user_record* u = make(5, 10);
    fill_rows(u, {"r0", "r1", "r2", "r3", "r4"}, 2, 1);
    set_scroll_region(u, 1, 3);
    rec().clear_calls();
    // Region 1 to 3: rows 2 and 3 move up, row 3 is cleared and row 4 stays; since this is not the
    // whole window no back-end scroll is used, and the cursor stays at (2,1).
    scroll_term(u);
    EXPECT_EQ(buffer_rows(u), (rows_t{"r0", "r2", "r3", "", "r4"}));
    EXPECT_EQ(rec().count("scroll"), 0);
    EXPECT_EQ(u->window.y, 2);
    EXPECT_EQ(u->window.x, 1);
    EXPECT_TRUE(mirrors(u));

    // Reverse scroll in the same region moves rows 1 and 2 down to 2 and 3, blanks row 1 and drops
    // the blank that was in row 3.
    rev_scroll_term(u);
    EXPECT_EQ(buffer_rows(u), (rows_t{"r0", "", "r2", "r3", "r4"}));
    EXPECT_EQ(u->window.y, 2);
    EXPECT_TRUE(mirrors(u));
}

TEST_F(WindowTest, OneRowScrollRegionJustClearsThatRow)
{
    user_record* u = make(5, 10);
    fill_rows(u, {"r0", "r1", "r2", "r3", "r4"}, 0, 9);
    u->window.at_edge = 1;
    set_scroll_region(u, 3, 3);
    // Scrolling a one-row region only clears that row; the cursor and at_edge, outside the region,
    // are left as they were.
    scroll_term(u);
    EXPECT_EQ(buffer_rows(u), (rows_t{"r0", "r1", "r2", "", "r4"}));
    EXPECT_EQ(u->window.y, 0);
    EXPECT_EQ(u->window.x, 9);
    EXPECT_TRUE(u->window.at_edge);
    EXPECT_TRUE(mirrors(u));
}

TEST_F(WindowTest, WholeWindowScrollUsesTheBackEnd)
{
    user_record* u = make(4, 10);
    fill_rows(u, {"a", "b", "c", "d"}, 1, 0);
    rec().clear_calls();
    scroll_term(u);
    EXPECT_EQ(buffer_rows(u), (rows_t{"b", "c", "d", ""}));
    // A whole-window scroll is one back-end scroll call with no redraw.
    EXPECT_EQ(rec().calls, (rows_t{"scroll"}));
    EXPECT_TRUE(mirrors(u));

    // No reverse scroll in this back end: redrawn instead.
    rev_scroll_term(u);
    EXPECT_EQ(buffer_rows(u), (rows_t{"", "b", "c", "d"}));
    EXPECT_TRUE(mirrors(u));
}

TEST_F(WindowTest, InsertAndDeleteCharacters)
{
    struct Case {
        const char* name;
        bool insert;
        const char* row;
        int x, n;
        const char* after;
        int drawn;   // cells drawn: only those that changed
    } cases[] = {
        {"insert two", true, "ab      cd", 0, 2, "  ab", 6},
        {"insert mid-row", true, "abcdef", 2, 1, "ab cdef", 5},
        {"insert pushes off the end", true, "abcdefghij", 7, 2, "abcdefg  h", 3},
        {"insert past the window", true, "abcdefghij", 3, 50, "abc", 0},
        {"insert in blank tail", true, "abc", 5, 1, "abc", 0},
        {"delete two", false, "abcdef", 1, 2, "adef", 5},
        {"delete at the end", false, "abcdef  xy", 8, 1, "abcdef  y", 2},
        {"delete past the window", false, "abcdefghij", 4, 99, "abcd", 0},
        {"delete in blank tail", false, "abc", 4, 2, "abc", 0},
        {"count below one is one", false, "abc", 0, 0, "bc", 3},
        {"largest insert", true, "abcdef", 1, INT_MAX, "a", 0},
        {"largest delete", false, "abcdef", 1, INT_MAX, "a", 0},
    };
    // drawn counts changed cells only. For "insert two" on "ab      cd" at 0, columns 0 to 3
    // change and c and d are pushed off columns 8 and 9, giving 6. A count of 0 acts as 1, and
    // counts up to INT_MAX only clear from the cursor to the row end.
    for (const auto& c : cases) {
        user_record* u = make(3, 10);
        fill_rows(u, {"above", c.row, "below"}, 1, c.x);
        rec().clear_calls();
        if (c.insert)
            add_char_term(u, c.n);
        else
            del_char_term(u, c.n);
        EXPECT_EQ(buffer_rows(u), (rows_t{"above", c.after, "below"})) << c.name;
        EXPECT_EQ(u->window.y, 1) << c.name;
        EXPECT_EQ(u->window.x, c.x) << c.name;
        EXPECT_TRUE(mirrors(u)) << c.name;
        EXPECT_EQ(drawn_cells(), c.drawn) << c.name;
    }
}

TEST_F(WindowTest, InsertAndDeleteLines)
{
    struct Case {
        const char* name;
        bool insert;
        int y, n;
        rows_t after;
    } cases[] = {
        {"insert one", true, 1, 1, {"r0", "", "r1", "r2"}},
        {"insert two", true, 1, 2, {"r0", "", "", "r1"}},
        {"insert at the top", true, 0, 1, {"", "r0", "r1", "r2"}},
        {"insert beyond the window", true, 1, 5, {"r0", "", "", ""}},
        {"insert five into four rows", true, 0, 5, {"", "", "", ""}},
        {"delete one", false, 1, 1, {"r0", "r2", "r3", ""}},
        {"delete two", false, 1, 2, {"r0", "r3", "", ""}},
        {"delete at the top", false, 0, 1, {"r1", "r2", "r3", ""}},
        {"delete beyond the window", false, 2, 9, {"r0", "r1", "", ""}},
        {"largest insert", true, 1, INT_MAX, {"r0", "", "", ""}},
        {"largest delete", false, 3, INT_MAX, {"r0", "r1", "r2", ""}},
    };
    // Inserted rows push rows below them down and off the bottom; deleted rows pull later rows up
    // and blank the bottom. Counts larger than the rows left, up to INT_MAX, stop at the window's
    // end. The cursor keeps its row and column 2.
    for (const auto& c : cases) {
        user_record* u = make(4, 10);
        fill_rows(u, {"r0", "r1", "r2", "r3"}, c.y, 2);
        if (c.insert)
            add_line_term(u, c.n);
        else
            del_line_term(u, c.n);
        EXPECT_EQ(buffer_rows(u), c.after) << c.name;
        EXPECT_EQ(u->window.y, c.y) << c.name;
        EXPECT_EQ(u->window.x, 2) << c.name;
        EXPECT_TRUE(mirrors(u)) << c.name;
    }
}

TEST_F(WindowTest, LineInsertAndDeleteStayInTheScrollRegion)
{
    user_record* u = make(5, 10);
    fill_rows(u, {"r0", "r1", "r2", "r3", "r4"}, 0, 0);
    set_scroll_region(u, 1, 3);
    // With a region set, line operations act only when the cursor row is inside it; inside, r3 is
    // pushed out while r4 below the region stays, and deleting 5 clears only rows 1 to 3.
    add_line_term(u, 1);   // the cursor row is outside: nothing moves
    EXPECT_EQ(buffer_rows(u), (rows_t{"r0", "r1", "r2", "r3", "r4"}));
    move_term(u, 1, 0);
    add_line_term(u, 1);
    EXPECT_EQ(buffer_rows(u), (rows_t{"r0", "", "r1", "r2", "r4"}));
    EXPECT_TRUE(mirrors(u));
    del_line_term(u, 5);
    EXPECT_EQ(buffer_rows(u), (rows_t{"r0", "", "", "", "r4"}));
    EXPECT_TRUE(mirrors(u));
}

TEST_F(WindowTest, ClearToEndOfLineAndScreen)
{
    user_record* u = make(4, 10);
    fill_rows(u, {"aaaa", "bbbbbbbb", "cccc", "dddd"}, 1, 3);
    // Clears from the cursor column, so "bbbbbbbb" at column 3 keeps "bbb".
    clreol_term(u);
    EXPECT_EQ(buffer_rows(u), (rows_t{"aaaa", "bbb", "cccc", "dddd"}));
    EXPECT_TRUE(mirrors(u));
    clreos_term(u);
    move_term(u, 1, 1);
    // Clears the rest of the cursor row and every row below it; the cursor does not move.
    clreos_term(u);
    EXPECT_EQ(buffer_rows(u), (rows_t{"aaaa", "b", "", ""}));
    EXPECT_EQ(u->window.y, 1);
    EXPECT_EQ(u->window.x, 1);
    EXPECT_TRUE(mirrors(u));
}

TEST_F(WindowTest, RedrawSkipsLongBlankRunsAndTrailingBlanks)
{
    user_record* u = make(2, 20);
    fill_rows(u, {"a    b   c  ", "x"}, 0, 2);
    rec().clear_calls();
    redraw_term(u, 0);
    // Each row starts with a move and clreol; the four-blank run is skipped by a move to (0,5)
    // while the three-blank run is drawn, trailing blanks are never drawn, and a final move puts
    // the cursor back at (0,2) without a flush.
    EXPECT_EQ(rec().calls,
              (rows_t{"move(0,0)", "clreol", "addch(a)", "move(0,5)", "addch(b)", "addch( )",
                      "addch( )", "addch( )", "addch(c)", "move(1,0)", "clreol", "addch(x)",
                      "move(0,2)"}));
    EXPECT_EQ(rec().count("flush"), 0);
    EXPECT_TRUE(mirrors(u));
}

TEST_F(WindowTest, RedrawWithABoxOpenDrawsTheBoxAgain)
{
    user_record* u = make(12, 40);
    user_record* peer = fixture_peer("bob");
    fill_rows(peer, {"his text"}, 0, 3);
    // show_mesg opens a box and update_menu draws it over the local window, so the screen image
    // differs from the buffer.
    ASSERT_EQ(show_mesg("hello", nullptr), 0);
    update_menu();
    std::vector<std::string> with_box = image_rows(u);
    ASSERT_NE(with_box, buffer_rows(u));   // the box shows over the local window

    // Redrawing the local window wipes the box, then draws it again.
    rec().windows[u].image.assign(12, std::string(40, ' '));
    // The image is blanked first, so matching with_box afterwards shows the redraw drew both the
    // window text and the box.
    redraw_term(u, 0);
    EXPECT_EQ(image_rows(u), with_box);

    // Another window redraws with its own cursor left where it was.
    rec().windows[peer].image.assign(12, std::string(40, '#'));
    redraw_term(peer, 0);
    EXPECT_TRUE(mirrors(peer));
    // After the box is gone the local window's image matches its buffer again.
    kill_menu();
    EXPECT_TRUE(mirrors(u));
}

TEST_F(WindowTest, MessageGoesBelowTheCursorAndIsNotStored)
{
    struct Case {
        int y;
        int msg_row;
    } cases[] = {{0, 1}, {2, 3}, {3, 0}};
    for (const auto& c : cases) {
        user_record* u = make(4, 20);
        fill_rows(u, {"r0", "r1", "r2", "r3"}, c.y, 1);
        rec().clear_calls();
        msg_term(u, "Hi");
        // The message row is the one below the cursor, or row 0 when the cursor is on the last row
        // (y 3 gives 0). It is drawn in brackets and never written to the buffer, and the display
        // cursor and the window cursor end where they started, with a flush last.
        EXPECT_EQ(rec().row_text(u, c.msg_row), "[Hi]") << c.y;
        EXPECT_EQ(buffer_row(u, c.msg_row), "r" + std::to_string(c.msg_row));
        EXPECT_EQ(u->window.y, c.y);
        EXPECT_EQ(u->window.x, 1);
        EXPECT_EQ(rec().calls.back(), "flush");
        const auto& w = rec().windows.at(u);
        EXPECT_EQ(w.cur_y, c.y);
        EXPECT_EQ(w.cur_x, 1);
    }
}

TEST_F(WindowTest, MessageLongerThanTheWindowIsCut)
{
    user_record* u = make(2, 6);
    msg_term(u, "long message");
    // Six columns hold "[long " from "[long message]", six cells drawn; the trailing blank does
    // not show in the row text.
    EXPECT_EQ(rec().row_text(u, 1), "[long");
    EXPECT_EQ(drawn_cells(), 6);
}

TEST_F(WindowTest, OpenAndClose)
{
    user_record* u = make(24, 80);
    fill_rows(u, {"text"}, 0, 3);
    rec().clear_calls();

    // Closing frees the buffer, sets all four sizes to 0 and makes one close call.
    close_term(u);
    EXPECT_EQ(u->window.lines, nullptr);
    EXPECT_EQ(u->window.win_rows + u->window.win_cols + u->window.rows + u->window.cols, 0);
    EXPECT_EQ(rec().count("close"), 1);
    close_term(u);   // no buffer: nothing
    EXPECT_EQ(rec().count("close"), 1);
    // Operations on a closed window do nothing.
    addch_term(u, 'x');
    newline_term(u);
    redraw_term(u, 0);
    // Still only the one close call: a second close, a character, a newline and a redraw on the
    // closed window all did nothing.
    EXPECT_EQ(rec().calls.size(), 1u);

    rec().refuse_open = true;
    // A refused back-end open returns -1 and leaves the window with no buffer.
    EXPECT_EQ(open_term(u, "again"), -1);
    EXPECT_EQ(u->window.lines, nullptr);
    rec().refuse_open = false;
    EXPECT_EQ(open_term(u, "again"), 0);
    EXPECT_EQ(u->window.win_rows, 24);
    EXPECT_EQ(u->window.win_cols, 80);
    EXPECT_EQ(u->window.y, 0);
    EXPECT_EQ(u->window.x, 0);
    EXPECT_EQ(buffer_row(u, 0), "");
}

TEST_F(WindowTest, OpenWithoutABackEndSizeGivesTwentyFourByEighty)
{
    user_record* u = make(10, 10);
    close_term(u);
    // This open succeeds without reporting a size, so open_term has to choose one.
    display_ops.open = [](user_record*, const char*) { return 0; };
    ASSERT_EQ(open_term(u, "plain"), 0);
    EXPECT_EQ(u->window.win_rows, 24);
    EXPECT_EQ(u->window.win_cols, 80);
    EXPECT_EQ(u->window.rows, 24);
    EXPECT_EQ(u->window.cols, 80);
}

TEST_F(WindowTest, OperationsRepairAnOutOfRangeCursor)
{
    user_record* u = make(4, 10);
    u->window.y = 57;
    u->window.x = -3;
    addch_term(u, 'z');
    // Row 57 clamps to the last row, 3, and column -3 to 0, so 'z' lands at the start of row 3.
    EXPECT_EQ(buffer_row(u, 3), "z");
    u->window.y = -1;
    u->window.x = 400;
    rub_term(u);
    add_char_term(u, 3);
    del_char_term(u, 3);
    add_line_term(u, 2);
    del_line_term(u, 2);
    word_term(u);
    EXPECT_GE(u->window.y, 0);
    EXPECT_LT(u->window.y, 4);
    EXPECT_GE(u->window.x, 0);
    EXPECT_LT(u->window.x, 10);
}

TEST_F(WindowTest, Center)
{
    struct Case {
        int width, len, col;
    } cases[] = {{80, 20, 30}, {80, 79, 0}, {80, 80, 0}, {10, 30, 0}, {11, 4, 3}};
    // The column is (width - len) / 2 rounded down, never below 0: 80 and 20 give 30, 11 and 4
    // give 3, while 79, 80 or 30 characters in too small a width give 0.
    for (const auto& c : cases)
        EXPECT_EQ(center(c.width, c.len), c.col) << c.width << "," << c.len;
}

TEST_F(WindowTest, RedrawAllWithoutCursesRedrawsMeAndConnectedUsers)
{
    user_record* u = make(3, 10);
    user_record* peer = fixture_peer("bob");
    push_connect_list(peer);
    fill_rows(u, {"mine"}, 0, 4);
    fill_rows(peer, {"", "his"}, 1, 3);
    // Both images are filled with '#' so that matching afterwards proves each window was redrawn
    // from its buffer.
    rec().windows[u].image.assign(3, std::string(10, '#'));
    rec().windows[peer].image.assign(3, std::string(10, '#'));
    rec().clear_calls();
    redraw_all_terms();
    EXPECT_TRUE(mirrors(u));
    EXPECT_TRUE(mirrors(peer));
    // One flush per redrawn window: the local one and bob, who is on the connect list.
    EXPECT_EQ(rec().count("flush"), 2);
    // Takes bob off the connect list again.
    unlink_user(peer);
}

TEST_F(WindowTest, DisplayKindAndAsides)
{
    make(2, 10);
    EXPECT_EQ(what_term(), DISPLAY_TEST);
    EXPECT_FALSE(term_does_asides());
    // The test display is not curses, so raw and cooked mode have nothing to switch, and end_term
    // leaves no display kind.
    set_raw_term();      // not curses: nothing to switch
    set_cooked_term();
    end_term();
    EXPECT_EQ(what_term(), DISPLAY_NONE);
}

// Bulk text is drawn once a frame: after a read of typing the screen is
// updated at once; after a long read, or one with more bytes waiting behind
// it, when the frame ends.
TEST_F(WindowTest, BulkReadsReachTheScreenWhenTheFrameEnds)
{
    struct Case {
        const char* name;
        long read;        // bytes the read took
        size_t waiting;   // bytes still in the descriptor
        bool bulk;
    };
    const Case cases[] = {
        {"a typed key", 1, 0, false},
        {"a key with more keys waiting", 1, 40, false},
        {"a short read alone", 255, 0, false},
        {"a long read", 256, 0, true},
        {"a few keys with more waiting", 8, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(24, 80);
        timing.paste_frame_ms = 30;
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        // The pipe is filled with the waiting bytes, so bulk_read_term can see data still queued
        // behind the read.
        const std::string rest(c.waiting, 'x');
        ASSERT_EQ(write(p[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        // 256 bytes or more count as bulk, and so do 8 bytes with more waiting, while 255 bytes
        // alone or a single byte, even with bytes waiting, do not.
        EXPECT_EQ(bulk_read_term(p[0], c.read), c.bulk);

        rec().clear_calls();
        end_read_term(c.bulk);
        // A non-bulk read updates the screen at once; a bulk read leaves the update to the end of
        // the frame.
        EXPECT_EQ(rec().count("update"), c.bulk ? 0 : 1);
        if (c.bulk) {
            end_read_term(true);   // a second read in the same frame
            // A second bulk read in the same frame adds no update; after the 30 ms frame exactly
            // one update arrives, waited for up to 2000.
            EXPECT_TRUE(run_loop_until([&] { return rec().count("update") > 0; }, 2000));
            EXPECT_EQ(rec().count("update"), 1);
        }
        close(p[0]);
        close(p[1]);
    }
}

}  // namespace
