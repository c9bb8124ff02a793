// The curses back end on a real terminal: each case runs in a child process
// whose standard input and output are a pseudo-terminal of a known size, and
// checks what curses holds for the physical screen (curscr). Mismatches are
// written to stderr, which the parent shows when the child fails.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "client/core/user.h"
#include "client/screen/cell.h"
#include "client/screen/curses_display.h"
#include "client/screen/interpreter.h"
#include "client/screen/window.h"
#include "support/client_fixture.h"
#include "support/pty_terminal.h"

namespace {

const char* const TITLE = "Murmo version 3.0 (2)";

int failures = 0;
int pty_slave = -1;

template <class A, class B>
void check_eq(const A& got, const B& want, const char* what, int line)
{
    if (!(got == want)) {
        std::cerr << "line " << line << ": " << what << "\n  got:  [" << got << "]\n  want: ["
                  << want << "]\n";
        ++failures;
    }
}
#define CHECK_EQ_AT(got, want) check_eq((got), (want), #got, __LINE__)

// Standard input and output become a pty of rows x cols; its output is
// read away so curses never blocks.
void use_pty(int rows, int cols)
{
    pty_slave = use_pty_terminal(rows, cols);
}

void set_pty_size(int rows, int cols)
{
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(pty_slave, TIOCSWINSZ, &ws);
}

// The local user on a curses screen of rows x cols.
void start_screen(int rows, int cols)
{
    use_pty(rows, cols);
    fixture_reset();
    close_term(me);
    init_term();
}

// Row r of the physical screen as curses knows it, trailing blanks cut.
std::string screen_row(int r)
{
    int y, x;
    getyx(curscr, y, x);
    std::vector<char> buf(COLS + 1, '\0');
    mvwinnstr(curscr, r, 0, buf.data(), COLS);
    wmove(curscr, y, x);
    std::string s(buf.data());
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

std::string title_of(const char* title, int width)
{
    std::string row(TITLE_ROW_BYTES(width), '\0');
    row.resize(title_row_text(row.data(), width, title));
    return row.substr(0, row.find_last_not_of(' ') + 1);
}

void type_text(user_record* u, const std::string& text)
{
    for (char c : text)
        addch_term(u, c);
    flush_term(u);
}

int window_count()
{
    int n = 0;
    for (curses_win* w = win_list; w; w = w->next_win)
        ++n;
    return n;
}

// Every window sits under its title row, as wide as the screen, and its
// owner's buffer has the window's size.
void check_windows(const std::vector<int>& tops, const std::vector<int>& rows)
{
    CHECK_EQ_AT(window_count(), static_cast<int>(tops.size()));
    size_t i = 0;
    for (curses_win* w = win_list; w && i < tops.size(); w = w->next_win, ++i) {
        CHECK_EQ_AT(w->top, tops[i]);
        CHECK_EQ_AT(w->text_rows, rows[i]);
        CHECK_EQ_AT(w->text_cols, COLS);
        CHECK_EQ_AT(static_cast<int>(w->owner->window.win_rows), rows[i]);
        CHECK_EQ_AT(static_cast<int>(w->owner->window.win_cols), COLS);
        CHECK_EQ_AT(screen_row(w->top - 1), title_of(w->title, COLS));
    }
    CHECK_EQ_AT(screen_row(LINES - 1), std::string());
    // The terminal's cursor is left in the local window.
    int y, x;
    getyx(curscr, y, x);
    CHECK_EQ_AT(y, me->window.win->top + me->window.y);
    CHECK_EQ_AT(x, me->window.x);
}

// Runs a case's checks and ends the child with their verdict.
template <class F>
[[noreturn]] void in_child(F body)
{
    body();
    std::exit(failures ? 1 : 0);
}

class CursesScreen : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

struct layout_case {
    int windows;
    std::vector<int> tops, rows;
};

TEST_F(CursesScreen, WindowsShareTheRows)
{
    // 25 screen rows: h = 24 / n; the last window takes the rest down to
    // row 23.
    const layout_case cases[] = {
        {1, {1}, {23}},
        {2, {1, 13}, {11, 11}},
        {5, {1, 5, 9, 13, 17}, {3, 3, 3, 3, 7}},
        {8, {1, 4, 7, 10, 13, 16, 19, 22}, {2, 2, 2, 2, 2, 2, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windows);
        auto body = [&] {
            start_screen(25, 80);
            for (int i = 1; i < c.windows; ++i)
                fixture_peer(std::string(1, static_cast<char>('a' + i)).c_str());
            CHECK_EQ_AT(screen_row(0), title_of(TITLE, 80));
            check_windows(c.tops, c.rows);
        };
        EXPECT_EXIT(in_child(body), ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(CursesScreen, RelayoutKeepsWindowText)
{
    // Five windows, then a sixth: the first four keep their 3 rows, and
    // must be shown again with their text.
    auto body = [&] {
        start_screen(25, 80);
        std::vector<user_record*> users{me};
        for (const char* name : {"b", "c", "d", "e"})
            users.push_back(fixture_peer(name));
        for (size_t i = 0; i < users.size(); ++i)
            type_text(users[i], "text of " + std::to_string(i));
        fixture_peer("f");
        check_windows({1, 5, 9, 13, 17, 21}, {3, 3, 3, 3, 3, 3});
        for (int i = 0; i < 5; ++i)
            CHECK_EQ_AT(screen_row(1 + 4 * i), "text of " + std::to_string(i));
    };
    EXPECT_EXIT(in_child(body), ::testing::ExitedWithCode(0), "");
}

TEST_F(CursesScreen, NinthWindowIsRefused)
{
    auto body = [&] {
        start_screen(25, 80);
        for (const char* name : {"b", "c", "d", "e", "f", "g", "h"})
            fixture_peer(name);
        type_text(me, "mine");
        std::vector<std::string> before;
        for (int r = 0; r < 25; ++r)
            before.push_back(screen_row(r));
        user_record* extra = fixture_peer("i");
        CHECK_EQ_AT(extra->window.win == nullptr, true);
        CHECK_EQ_AT(window_count(), 8);
        for (int r = 0; r < 25; ++r)
            CHECK_EQ_AT(screen_row(r), before[r]);
    };
    EXPECT_EXIT(in_child(body), ::testing::ExitedWithCode(0), "");
}

// A window's title row says "[private]" while its stream is secured, and
// not once the stream is gone.
TEST_F(CursesScreen, TitleMarksAPrivateStream)
{
    auto body = [&] {
        start_screen(25, 80);
        user_record* b = fixture_peer("b");
        const std::string plain = title_of(b->full_name, 80);
        const std::string marked = title_of((std::string(b->full_name) + " [private]").c_str(), 80);
        CHECK_EQ_AT(screen_row(12), plain);
        b->fd = 99;
        b->stream.secured = 1;
        retitle_term(b);
        CHECK_EQ_AT(screen_row(12), marked);
        type_text(b, "text");
        set_pty_size(30, 80);
        resize_curses();   // the layout draws the mark too
        CHECK_EQ_AT(screen_row(14), marked);
        b->fd = 0;
        retitle_term(b);
        CHECK_EQ_AT(screen_row(14), plain);
    };
    EXPECT_EXIT(in_child(body), ::testing::ExitedWithCode(0), "");
}

TEST_F(CursesScreen, ClosingAWindowLaysOutTheRest)
{
    auto body = [&] {
        start_screen(25, 80);
        user_record* b = fixture_peer("b");
        user_record* c = fixture_peer("c");
        type_text(me, "mine");
        type_text(c, "from c");
        close_term(b);
        CHECK_EQ_AT(b->window.win == nullptr, true);
        check_windows({1, 13}, {11, 11});
        CHECK_EQ_AT(win_list->next_win->owner == c, true);
        CHECK_EQ_AT(screen_row(1), std::string("mine"));
        CHECK_EQ_AT(screen_row(13), std::string("from c"));
        close_term(c);
        check_windows({1}, {23});
        CHECK_EQ_AT(screen_row(12), std::string());
    };
    EXPECT_EXIT(in_child(body), ::testing::ExitedWithCode(0), "");
}

TEST_F(CursesScreen, RedisplayRepaintsEveryWindow)
{
    auto body = [&] {
        start_screen(25, 80);
        user_record* b = fixture_peer("b");
        type_text(me, "mine");
        type_text(b, "from b");
        std::vector<std::string> before;
        for (int r = 0; r < 25; ++r)
            before.push_back(screen_row(r));
        // Something else wrote over the screen.
        for (int r = 0; r < 25; ++r)
            mvwaddstr(stdscr, r, 0, "garbage garbage");
        wrefresh(stdscr);
        redraw_all_terms();
        for (int r = 0; r < 25; ++r)
            CHECK_EQ_AT(screen_row(r), before[r]);
    };
    EXPECT_EXIT(in_child(body), ::testing::ExitedWithCode(0), "");
}

TEST_F(CursesScreen, ClosingAnUnknownUserIsReported)
{
    auto body = [&] {
        start_screen(25, 80);
        fixture_peer("b");
        user_record* stranger = new_user("z", nullptr, nullptr);
        close_curses(stranger);
        CHECK_EQ_AT(window_count(), 2);
        bool shown = false;
        for (int r = 1; r < 12; ++r)
            shown = shown || screen_row(r).find("close_curses: user not found") != std::string::npos;
        CHECK_EQ_AT(shown, true);
    };
    EXPECT_EXIT(in_child(body), ::testing::ExitedWithCode(0), "");
}

TEST_F(CursesScreen, LastColumnNeverWraps)
{
    auto body = [&] {
        start_screen(25, 80);
        WINDOW* cw = me->window.win->cwin;
        const int rows[] = {0, 22};   // a middle row and the window's last
        for (int row : rows) {
            move_curses(me, row, 79);
            addch_curses(me, 'x');
            int y, x;
            getyx(cw, y, x);
            CHECK_EQ_AT(y, row);
            CHECK_EQ_AT(x, 79);
            addch_curses(me, 'y');   // overwrites in place
            getyx(cw, y, x);
            CHECK_EQ_AT(y, row);
            CHECK_EQ_AT(x, 79);
            CHECK_EQ_AT(static_cast<char>(mvwinch(cw, row, 79) & A_CHARTEXT), 'y');
        }
    };
    EXPECT_EXIT(in_child(body), ::testing::ExitedWithCode(0), "");
}

TEST_F(CursesScreen, ScrollMovesRowsUpAndKeepsCursor)
{
    auto body = [&] {
        start_screen(6, 80);   // the local window has 4 rows
        for (int r = 0; r < 4; ++r) {
            move_term(me, r, 0);
            type_text(me, "row " + std::to_string(r));
        }
        move_term(me, 1, 2);
        scroll_curses(me);
        flush_curses(me);
        CHECK_EQ_AT(screen_row(1), std::string("row 1"));
        CHECK_EQ_AT(screen_row(3), std::string("row 3"));
        CHECK_EQ_AT(screen_row(4), std::string());
        CHECK_EQ_AT(screen_row(0), title_of(TITLE, 80));
        int y, x;
        getyx(me->window.win->cwin, y, x);
        CHECK_EQ_AT(y, 1);
        CHECK_EQ_AT(x, 2);
    };
    EXPECT_EXIT(in_child(body), ::testing::ExitedWithCode(0), "");
}

// The input modes of standard input that matter here, as words.
std::string input_modes()
{
    termios t;
    tcgetattr(0, &t);
    std::string s;
    const struct {
        bool on;
        const char* name;
    } bits[] = {
        {(t.c_lflag & ICANON) != 0, "icanon"}, {(t.c_lflag & ECHO) != 0, "echo"},
        {(t.c_lflag & ISIG) != 0, "isig"},     {(t.c_iflag & ICRNL) != 0, "icrnl"},
        {(t.c_iflag & IXON) != 0, "ixon"},
    };
    for (const auto& b : bits)
        if (b.on)
            s += s.empty() ? b.name : std::string(" ") + b.name;
    return s;
}

TEST_F(CursesScreen, KeyboardModes)
{
    // Cooked: one key at a time, no echo, signals and the terminal's line-end
    // translation kept. Raw: nothing translated or interpreted.
    auto body = [&] {
        start_screen(25, 80);
        CHECK_EQ_AT(input_modes(), std::string("isig icrnl ixon"));
        set_raw_curses();
        CHECK_EQ_AT(input_modes(), std::string());
        set_cooked_curses();
        CHECK_EQ_AT(input_modes(), std::string("isig icrnl ixon"));
    };
    EXPECT_EXIT(in_child(body), ::testing::ExitedWithCode(0), "");
}

TEST_F(CursesScreen, ResizeLaysOutAgain)
{
    auto body = [&] {
        start_screen(25, 80);
        user_record* b = fixture_peer("b");
        user_record* c = fixture_peer("c");
        type_text(me, "mine");
        type_text(b, "from b");

        set_pty_size(31, 100);
        resize_curses();
        CHECK_EQ_AT(LINES, 31);
        CHECK_EQ_AT(COLS, 100);
        check_windows({1, 11, 21}, {9, 9, 9});
        CHECK_EQ_AT(screen_row(1), std::string("mine"));
        CHECK_EQ_AT(screen_row(11), std::string("from b"));

        // Too small for the windows: nothing is drawn into them and the
        // program goes on, through closing and refused openings, until a
        // size that fits brings them back with their text.
        set_pty_size(6, 40);
        resize_curses();
        for (curses_win* w = win_list; w; w = w->next_win)
            CHECK_EQ_AT(w->cwin == nullptr, true);
        CHECK_EQ_AT(screen_row(0), std::string("[Terminal too small]"));
        type_text(me, " more");
        move_term(b, 0, 0);
        scroll_term(b);
        close_term(c);   // two windows still do not fit in 6 rows
        CHECK_EQ_AT(window_count(), 2);
        CHECK_EQ_AT(screen_row(0), std::string("[Terminal too small]"));
        user_record* d = fixture_peer("d");
        CHECK_EQ_AT(d->window.win == nullptr, true);
        redraw_all_terms();
        CHECK_EQ_AT(screen_row(0), std::string("[Terminal too small]"));

        set_pty_size(25, 80);
        resize_curses();
        check_windows({1, 13}, {11, 11});
        CHECK_EQ_AT(screen_row(1), std::string("mine more"));
    };
    EXPECT_EXIT(in_child(body), ::testing::ExitedWithCode(0), "");
}

TEST_F(CursesScreen, EndLeavesACleanBottomRow)
{
    auto body = [&] {
        start_screen(25, 80);
        mvwaddstr(stdscr, 24, 0, "left over");
        wrefresh(stdscr);
        end_term();
        CHECK_EQ_AT(isendwin(), true);
        CHECK_EQ_AT(screen_row(24), std::string());
        termios t;
        tcgetattr(0, &t);
        CHECK_EQ_AT((t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO), true);
    };
    EXPECT_EXIT(in_child(body), ::testing::ExitedWithCode(0), "");
}

TEST_F(CursesScreen, KeyboardEndAndErrors)
{
    // End of input ends normally; a failed read ends with status 4; a read
    // that would block or was interrupted is no failure.
    struct kb_case {
        const char* name;
        int (*make_fd)();
        int status;   // -1: read_keyboard returns
    };
    const kb_case cases[] = {
        {"end of input",
         [] {
             int p[2];
             pipe(p);
             close(p[1]);
             return p[0];
         },
         0},
        {"read error", [] { return open("/dev/null", O_WRONLY); }, 4},
        {"would block",
         [] {
             int p[2];
             pipe(p);
             fcntl(p[0], F_SETFL, O_NONBLOCK);
             return p[0];
         },
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = [&] {
            start_screen(25, 80);
            dup2(c.make_fd(), 0);
            read_keyboard(0);
            std::exit(7);   // read_keyboard returned
        };
        EXPECT_EXIT(body(), ::testing::ExitedWithCode(c.status == -1 ? 7 : c.status), "");
    }
}

}  // namespace

namespace {

void show(user_record* u, const std::string& text)
{
    show_input(u, reinterpret_cast<const unsigned char*>(text.data()),
               static_cast<int>(text.size()));
}

// What curses holds for the physical screen at a window's (row, col).
struct drawn_cell {
    wchar_t ch = 0;
    attr_t attrs = 0;
    short fg = -1, bg = -1;
};

drawn_cell cell_on_screen(const user_record* u, int row, int col)
{
    cchar_t cc;
    drawn_cell d;
    int y, x;
    getyx(curscr, y, x);
    mvwin_wch(curscr, u->window.win->top + row, col, &cc);
    wmove(curscr, y, x);
    wchar_t text[CCHARW_MAX + 1];
    short pair = 0;
    getcchar(&cc, text, &d.attrs, &pair, nullptr);
    d.ch = text[0];
    if (pair > 0)
        pair_content(pair, &d.fg, &d.bg);
    return d;
}

std::string buffer_text(const user_record* u, int row)
{
    std::string s;
    for (int c = 0; c < u->window.win_cols; ++c)
        s += static_cast<char>(glyph_of(u->window.lines[row][c]));
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

}  // namespace

// Bold, underline, reverse and colours as curses attributes and a colour
// pair where the terminal has colours; the attributes alone where not.
TEST_F(CursesScreen, StylesOfCellsReachTheScreen)
{
    for (const char* term : {"xterm-256color", "vt100"}) {
        auto body = [&] {
            use_pty(12, 40);
            setenv("TERM", term, 1);
            fixture_reset();
            close_term(me);
            init_term();
            user_record* peer = fixture_peer("bob");
            show(peer, "\x1b[1;31mR\x1b[0;4;44mU\x1b[0;7mV\x1b[mp\x1b[38;5;2mG");
            bool colours = std::string(term) != "vt100";
            drawn_cell r = cell_on_screen(peer, 0, 0), u = cell_on_screen(peer, 0, 1);
            drawn_cell v = cell_on_screen(peer, 0, 2), p = cell_on_screen(peer, 0, 3);
            drawn_cell g = cell_on_screen(peer, 0, 4);
            CHECK_EQ_AT(static_cast<char>(r.ch), 'R');
            CHECK_EQ_AT((r.attrs & A_BOLD) != 0, true);
            CHECK_EQ_AT(r.fg, colours ? COLOR_RED : -1);
            CHECK_EQ_AT((u.attrs & A_UNDERLINE) != 0, true);
            CHECK_EQ_AT(u.bg, colours ? COLOR_BLUE : -1);
            CHECK_EQ_AT((v.attrs & A_REVERSE) != 0, true);
            CHECK_EQ_AT(p.attrs & (A_BOLD | A_UNDERLINE | A_REVERSE), attr_t{0});
            CHECK_EQ_AT(p.fg, -1);
            CHECK_EQ_AT(g.fg, colours ? COLOR_GREEN : -1);
        };
        EXPECT_EXIT(in_child(body), ::testing::ExitedWithCode(0), "") << term;
    }
}

// A burst of a peer's text is drawn once, at its end, as the window's
// buffer stands: scrolled, erased and overwritten rows included.
TEST_F(CursesScreen, BurstIsDrawnAsTheBufferStands)
{
    auto body = [&] {
        start_screen(16, 40);
        user_record* peer = fixture_peer("bob");
        peer->flags = FLAG_RAW | FLAG_SCROLL;
        std::string text = "\x1b[?7h";
        for (int i = 0; i < 30; ++i)
            text += "line " + std::to_string(i) + " \x1b[1mbold\x1b[m \xc3\xa9\r\n";
        text += "\x1b[2;3Hx\x1b[K\x1b[4;1H\x1b[2M\x1b[1;1H\x1b[1@";
        std::size_t half = text.size() / 2;
        hold_flush_term(true);
        show(peer, text.substr(0, half));
        hold_flush_term(false);
        show(peer, text.substr(half));
        for (int r = 0; r < peer->window.win_rows; ++r) {
            std::string want = buffer_text(peer, r);
            std::string got;
            for (int c = 0; c < peer->window.win_cols; ++c)
                got += static_cast<char>(cell_on_screen(peer, r, c).ch);
            got = got.substr(0, got.find_last_not_of(' ') + 1);
            CHECK_EQ_AT(got, want);
        }
        int y, x;
        getyx(peer->window.win->cwin, y, x);
        CHECK_EQ_AT(y, peer->window.y);
        CHECK_EQ_AT(x, peer->window.x);
    };
    EXPECT_EXIT(in_child(body), ::testing::ExitedWithCode(0), "");
}

// Rows of one burst may still wait to be drawn when the cursor moves
// outside a burst, or when text is drawn at once after a burst that moved
// it: each goes where the buffer's cursor is.
TEST_F(CursesScreen, BurstAfterAMoveDrawsItsOwnRow)
{
    auto body = [&] {
        start_screen(16, 40);
        user_record* peer = fixture_peer("bob");
        auto burst = [&](const char* text) {
            hold_flush_term(true);
            for (const char* c = text; *c; ++c)
                addch_term(peer, *c);
            flush_term(peer);   // held: only staged
            hold_flush_term(false);
        };
        burst("first");
        move_term(peer, 3, 0);
        burst("fifth");
        hold_flush_term(true);
        move_term(peer, 5, 0);
        flush_term(peer);
        hold_flush_term(false);
        addch_term(peer, 'Z');   // drawn at once, where the buffer's cursor is
        flush_term(peer);
        update_term();
        for (int r : {0, 3, 5}) {
            std::string got;
            for (int c = 0; c < 5; ++c)
                got += static_cast<char>(cell_on_screen(peer, r, c).ch);
            CHECK_EQ_AT(got.substr(0, got.find_last_not_of(' ') + 1), buffer_text(peer, r));
        }
    };
    EXPECT_EXIT(in_child(body), ::testing::ExitedWithCode(0), "");
}
