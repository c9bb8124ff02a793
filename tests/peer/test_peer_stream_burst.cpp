// A peer's text that arrives faster than one read takes is put on the
// screen once per burst: every read but the last only stages the window.
// What was staged must reach the screen when the burst ends, whatever the
// last read holds. Each case runs in a child process whose terminal is a
// pseudo-terminal, and looks at what curses holds for the physical screen.

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "client/core/user.h"
#include "client/peer/peer_stream.h"
#include "client/screen/curses_display.h"
#include "client/screen/overlay.h"
#include "client/screen/region.h"
#include "client/screen/window.h"
#include "support/client_fixture.h"
#include "support/pty_terminal.h"
#include "support/recording_display.h"

namespace {

// A fresh client on a 25 x 80 pty, its curses screen open.
void start_screen()
{
    use_pty_terminal(25, 80);
    fixture_reset();
    close_term(me);
    init_term();
}

bool on_screen(const std::string& text)
{
    std::vector<char> buf(COLS + 1, '\0');
    for (int r = 0; r < LINES; ++r) {
        mvwinnstr(curscr, r, 0, buf.data(), COLS);
        if (std::string(buf.data()).find(text) != std::string::npos)
            return true;
    }
    return false;
}

// Exactly one full read of text: lines of 64 bytes, the last "burst line NN".
constexpr int BURST_LINES = READ_BUF_SIZE / 64;

std::string full_read_of_text()
{
    std::string text;
    for (int i = 0; i < BURST_LINES; ++i) {
        char line[65];
        std::snprintf(line, sizeof line, "burst line %02d %-49s\n", i, "of text");
        text += line;
    }
    return text;
}

std::string unlock_packet()
{
    std::string frame{static_cast<char>(OOB_MARK), static_cast<char>(FLAGS_PKT_SIZE)};
    frame += static_cast<char>(OOB_UNLOCK);
    frame += std::string(FLAGS_PKT_SIZE - 1, '\0');
    return frame;
}

// Feeds `data` to read_user through a socket, read after read.
void feed_peer(user_record* peer, const std::string& data)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) < 0)
        std::exit(3);
    peer->fd = ends[0];
    fd_to_user[ends[0]] = peer;
    if (write(ends[1], data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        std::exit(3);
    while (true) {
        int queued = 0;
        ioctl(ends[0], FIONREAD, &queued);
        if (queued == 0)
            break;
        read_user(ends[0]);
    }
}

// The rows of the user's window as the terminal shows them differ from
// its buffer: the first such row, or -1.
int first_row_unlike_buffer(const user_record* u)
{
    std::vector<char> buf(COLS + 1, '\0');
    for (int r = 0; r < u->window.win_rows; ++r) {
        mvwinnstr(curscr, u->window.win->top + r, 0, buf.data(), u->window.win_cols);
        std::string shown(buf.data());
        shown.erase(shown.find_last_not_of(' ') + 1);
        if (shown != buffer_row(u, r))
            return r;
    }
    return -1;
}

struct burst_case {
    const char* name;
    std::string after;          // what follows the first full read
    const char* last_shown;     // must be on the screen at the end
};

TEST(BurstRefresh, StagedTextReachesTheScreen)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(full_read_of_text().size(), static_cast<size_t>(READ_BUF_SIZE));
    const std::string last_line = "burst line " + std::to_string(BURST_LINES - 1);
    const burst_case cases[] = {
        {"text ends the burst", "the tail", "the tail"},
        {"a packet alone ends the burst", unlock_packet(), last_line.c_str()},
        {"a packet, then text", unlock_packet() + "after it", "after it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = [&] {
            start_screen();
            user_record* peer = fixture_peer("b");
            feed_peer(peer, full_read_of_text() + c.after);
            if (!on_screen(c.last_shown)) {
                std::cerr << "not on the screen: " << c.last_shown << "\n";
                std::exit(1);
            }
            std::exit(0);
        };
        EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
    }
}

// A command's output under -s scrolls a region of the party's window; a
// burst of it is drawn from the buffer once, when it ends, and the screen
// then shows exactly what the window holds, its border included.
TEST(BurstRefresh, ScrollingRegionShowsTheBuffer)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [] {
        start_screen();
        user_record* peer = fixture_peer("b");
        peer->flags = FLAG_RAW | FLAG_SCROLL;
        set_win_region(peer, peer->window.win_rows - 2, 60);
        // Three full reads of 32-byte lines, then a read that does not
        // scroll: the end of the burst draws what the scrolls left.
        std::string text;
        for (int i = 0; text.size() < 3 * READ_BUF_SIZE; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "region line %05d %.*s\r\n", i, 12, "............");
            text += line;
        }
        if (text.size() != 3 * READ_BUF_SIZE)
            std::exit(3);
        feed_peer(peer, text + "the end");
        if (!on_screen("the end") || first_row_unlike_buffer(peer) >= 0) {
            std::cerr << "row " << first_row_unlike_buffer(peer) << " differs\n";
            std::exit(1);
        }
        std::exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

// A box (a menu, a question) is drawn over the local window and kept in no
// buffer: a burst that redraws windows does not wipe it off the screen.
TEST(BurstRefresh, BoxOverTheLocalWindowStays)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [] {
        start_screen();
        overlay_hooks.box_open = [] { return true; };
        overlay_hooks.draw_box = [] {
            raw_term(me, 1, 10, "[ the open box ]", 16);
            flush_term(me);
        };
        overlay_hooks.draw_box();
        user_record* peer = fixture_peer("b");
        peer->flags = FLAG_RAW | FLAG_SCROLL;
        set_win_region(peer, peer->window.win_rows - 2, 60);
        std::string text;
        while (text.size() < 3 * READ_BUF_SIZE)
            text += "a line of text that scrolls the region\r\n";
        feed_peer(peer, text + "the end");
        std::exit(on_screen("the end") && on_screen("[ the open box ]") ? 0 : 1);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
