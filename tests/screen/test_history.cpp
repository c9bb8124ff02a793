// Scroll-back: the lines a window keeps, the view over them, and the keys
// that move it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/user.h"
#include "client/screen/interpreter.h"
#include "client/peer/keyboard.h"
#include "client/screen/history.h"
#include "client/screen/region.h"
#include "client/screen/window.h"
#include "screen_test_util.h"
#include "client/screen/cell.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"
#include "support/utf8_locale.h"

namespace {

using rows_t = std::vector<std::string>;

// Each case starts from a 5-row, 20-column window; resize_win below takes its sizes in the same
// order.
class History : public ::testing::Test {
protected:
    void SetUp() override { fixture_reset(5, 20); }
    void TearDown() override
    {
        // Called before the reset, so that no window is left paged back when the next case starts.
        history_live_all();
        fixture_reset();
    }

    // The length comes from the string, so bytes past any zero and all multibyte text are passed
    // as they are.
    static void say(user_record* u, const std::string& text)
    {
        show_input(u, reinterpret_cast<const unsigned char*>(text.data()),
                   static_cast<int>(text.size()));
    }

    // Lines "L<from>" .. "L<to - 1>", each ended by a new line.
    static std::string lines(int from, int to)
    {
        std::string s;
        for (int i = from; i < to; ++i)
            s += "L" + std::to_string(i) + "\n";
        return s;
    }

    // Reads what the recording display shows in each of the window's rows, which can differ from
    // the buffer while the view is paged back.
    static rows_t shown(const user_record* u)
    {
        rows_t rows;
        for (int r = 0; r < u->window.win_rows; ++r)
            rows.push_back(recorder().row_text(u, r));
        return rows;
    }

    // Sends the keys through my_input, as typed on the local keyboard.
    static void key(const std::string& keys)
    {
        std::string buf = keys;
        my_input(me, reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(buf.size()));
    }
};

TEST_F(History, PagesThroughWhatScrolledOff)
{
    me->flags = FLAG_SCROLL;
    say(me, lines(0, 12));   // rows: L8..L11 and the cursor row
    // Of the twelve lines, L0..L7 went off the top of the five rows.
    ASSERT_EQ(history_count(me), 8);
    rows_t live = buffer_rows(me);

    // A page is four lines, one fewer than the five rows, so consecutive views share a line. Back
    // 4 shows L4..L8 and back 8 shows L0..L4. Since 8 is the whole history, another page leaves
    // the view where it is.
    struct Step {
        int pages;
        rows_t view;
        int back;
    } steps[] = {
        {1, {"L4", "L5", "L6", "L7", "L8"}, 4},
        {1, {"L0", "L1", "L2", "L3", "L4"}, 8},
        {1, {"L0", "L1", "L2", "L3", "L4"}, 8},   // the oldest line is the limit
        {-1, {"L4", "L5", "L6", "L7", "L8"}, 4},
    };
    for (const auto& s : steps) {
        history_page(s.pages);
        EXPECT_EQ(shown(me), s.view) << s.back;
        EXPECT_EQ(history_back(me), s.back);
        // While the view is paged back the window carries a non-empty mark; back at 0 the mark is
        // cleared.
        EXPECT_NE(recorder().windows[me].mark, "");
        EXPECT_EQ(buffer_rows(me), live) << "the view never changes the window's text";
    }
    history_page(-1);
    EXPECT_EQ(history_back(me), 0);
    EXPECT_EQ(recorder().windows[me].mark, "");
    EXPECT_TRUE(mirrors(me));
}

TEST_F(History, WrappingWindowKeepsWhatItWritesOver)
{
    // Without FLAG_SCROLL the window wraps to its top, and the rows it writes over are saved.
    say(me, lines(0, 12));
    // The history ends where the window's oldest row begins: together they
    // are every line, in order.
    history_page(100);
    rows_t all;
    for (int i = 0; i < 5; ++i)
        all.push_back("L" + std::to_string(i));
    EXPECT_EQ(shown(me), all);
    // So nine lines are saved.
    EXPECT_EQ(history_count(me) + 3, 12) << "three lines and the blank row are live";
}

TEST_F(History, WrappingWindowKeepsEmptyLinesButNoUnwrittenRows)
{
    // The empty line is saved as a row. Rows the window never wrote to are not saved, so the
    // history starts at A.
    say(me, "A\n\nB\n");   // an empty line between two
    say(me, lines(0, 10));
    history_page(100);
    EXPECT_EQ(shown(me), (rows_t{"A", "", "B", "L0", "L1"}));
}

TEST_F(History, NewTextAndOtherKeysReturnToTheLiveView)
{
    me->flags = FLAG_SCROLL;
    say(me, lines(0, 12));
    history_page(1);
    say(me, "x");
    EXPECT_EQ(history_back(me), 0);
    EXPECT_TRUE(mirrors(me));

    history_page(1);
    key("\x1b[A");   // an arrow key: not a page key
    EXPECT_EQ(history_back(me), 0);
    EXPECT_TRUE(mirrors(me));
}

TEST_F(History, ShrinkAndGrowGiveTheTextBack)
{
    // Ten rows hold L0..L7 with the cursor on row 8. Shrinking to four keeps L5..L7 and the cursor
    // row and saves L0..L4. Growing back to ten takes all five out of the history again and puts
    // the cursor back on its row.
    fixture_reset(10, 20);
    me->flags = FLAG_SCROLL;
    say(me, lines(0, 8));
    rows_t before = buffer_rows(me);
    int y = me->window.y;

    resize_win(me, 4, 20);
    EXPECT_EQ(buffer_rows(me), (rows_t{"L5", "L6", "L7", ""}));
    EXPECT_EQ(history_count(me), 5);

    resize_win(me, 10, 20);
    EXPECT_EQ(buffer_rows(me), before);
    EXPECT_EQ(me->window.y, y);
    EXPECT_EQ(history_count(me), 0);
    EXPECT_TRUE(mirrors(me));
}

TEST_F(History, KeepsCharactersBeyondAscii)
{
    enter_utf8_locale();
    fixture_reset(5, 20);
    me->flags = FLAG_SCROLL;
    // Two double-width characters, a space, and an e followed by a combining acute accent.
    const std::string wide = "\xe6\x97\xa5\xe6\x9c\xac e\xcc\x81";   // two wide, one with a mark
    say(me, wide + "\nL0\nL1\n");
    // At two rows the wide line goes into the history, and growing back must restore it character
    // for character.
    resize_win(me, 2, 20);
    resize_win(me, 5, 20);
    EXPECT_EQ(buffer_row(me, 0), wide) << "back from the history after a shrink";

    say(me, lines(2, 10));
    history_page(100);
    EXPECT_EQ(recorder().row_text(me, 0), wide);
    leave_utf8_locale();
}

TEST_F(History, KeepsColoursAndAttributes)
{
    fixture_reset(5, 20);
    me->flags = FLAG_SCROLL;
    say(me, "a\x1b[1;31mRED\x1b[m b\nL0\nL1\n");
    // Column 1 holds the R, drawn in bold red.
    cell_t red = me->window.lines[0][1];
    ASSERT_NE(style_bits_of(red), 0u);
    resize_win(me, 2, 20);
    resize_win(me, 5, 20);
    EXPECT_EQ(buffer_row(me, 0), "aRED b") << "back from the history after a shrink";
    EXPECT_EQ(me->window.lines[0][1], red);
    // Column 4 holds the space after the reset sequence, so it carries no style.
    EXPECT_EQ(style_bits_of(me->window.lines[0][4]), 0u);

    say(me, lines(2, 10));
    history_page(100);
    EXPECT_EQ(recorder().row_text(me, 0), "aRED b");
    EXPECT_EQ(recorder().style_at(me, 0, 1), style_bits_of(red)) << "drawn in its colour";
}

TEST_F(History, KeepsAThousandLinesAtMost)
{
    std::vector<cell_t> row(20, BLANK_CELL);
    // Rows are saved directly, HISTORY_LINES plus 100 of them, each marked by a letter in its
    // first cell.
    for (int i = 0; i < HISTORY_LINES + 100; ++i) {
        row[0] = static_cast<cell_t>('a' + i % 26);
        history_save_row(me, row.data(), 20);
    }
    EXPECT_EQ(history_count(me), HISTORY_LINES);
    history_page(10000);
    // The oldest 100 rows were dropped, so the oldest one kept is row 100, whose letter is 'a' +
    // 100 % 26 = 'w'.
    EXPECT_EQ(recorder().row_text(me, 0), std::string(1, static_cast<char>('a' + 100 % 26)));
}

// --- keys ----------------------------------------------------------------

TEST_F(History, PageKeysScrollTheLastWriterAndSendNothing)
{
    int sv[2];
    // Bob's socket is a real one, so anything the page keys sent to him could be read back from
    // sv[1].
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    user_record* bob = fixture_peer("bob");
    bob->fd = sv[0];
    fd_to_user[sv[0]] = bob;
    push_connect_list(bob);
    bob->flags = FLAG_SCROLL;
    say(bob, lines(0, 30));
    // Bob writes last, so the page keys act on his window rather than on the local one.
    say(me, "hi");
    say(bob, "more");

    // Page Up, then Page Down, in the usual xterm sequences.
    key("\x1b[5~");
    EXPECT_GT(history_back(bob), 0);
    EXPECT_EQ(history_back(me), 0);
    key("\x1b[6~");
    EXPECT_EQ(history_back(bob), 0);

    // F1 chooses the local window instead.
    me->flags = FLAG_SCROLL;
    say(me, lines(0, 10));
    say(bob, "x");
    // F1 followed by Page Up.
    key("\x1bOP\x1b[5~");
    EXPECT_GT(history_back(me), 0);
    EXPECT_EQ(history_back(bob), 0);

    char buf[64];
    // With MSG_DONTWAIT, recv returns -1 when nothing is waiting on the socket.
    EXPECT_EQ(recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), -1) << "a peer received something";
    close(sv[1]);
}

}  // namespace
