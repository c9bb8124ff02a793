// The curses back end under a UTF-8 locale on a real terminal: the case
// runs in a child whose standard input and output are a pseudo-terminal,
// and checks what curses holds for the physical screen (curscr).
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <cwchar>
#include <iostream>
#include <string>
#include <thread>

#include "client/core/user.h"
#include "client/screen/interpreter.h"
#include "client/screen/curses_display.h"
#include "client/screen/window.h"
#include "support/client_fixture.h"
#include "support/pty_terminal.h"
#include "support/utf8_locale.h"

namespace {

int failures = 0;

void check(const std::string& got, const std::string& want, int line)
{
    if (got != want) {
        std::cerr << "line " << line << ":\n  got:  [" << got << "]\n  want: [" << want << "]\n";
        ++failures;
    }
}
#define CHECK_AT(got, want) check((got), (want), __LINE__)

void start_screen(int rows, int cols)
{
    use_pty_terminal(rows, cols);
    enter_utf8_locale();
    fixture_reset();
    close_term(me);
    init_term();
}

// Row r of the physical screen in UTF-8, trailing blanks cut.
std::string screen_row(int r)
{
    int y, x;
    getyx(curscr, y, x);
    std::wstring w(COLS + 1, L'\0');
    mvwinnwstr(curscr, r, 0, w.data(), COLS);
    wmove(curscr, y, x);
    std::string s;
    char buf[MB_LEN_MAX];
    std::mbstate_t st{};
    for (wchar_t c : w) {
        if (c == L'\0')
            break;
        std::size_t n = std::wcrtomb(buf, c, &st);
        if (n != static_cast<std::size_t>(-1))
            s.append(buf, n);
    }
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

std::string cursor_of(user_record* u)
{
    int y, x;
    getyx(u->window.win->cwin, y, x);
    return std::to_string(y) + "," + std::to_string(x);
}

void feed(user_record* u, const std::string& bytes)
{
    show_input(u, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<int>(bytes.size()));
}

TEST(Utf8Curses, CharactersReachTheScreenInTheirColumns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [] {
        start_screen(25, 80);
        // Row 1 of the screen is row 0 of the local window.
        feed(me, "ab 日本 café\ne\xcc\x81!");
        CHECK_AT(screen_row(1), "ab 日本 café");
        CHECK_AT(screen_row(2), "e\xcc\x81!");
        CHECK_AT(cursor_of(me), "1,2");

        // A run of ASCII leaves the cursor after it; writing over the right
        // half of a wide character blanks its left half.
        feed(me, "\n日本");
        move_term(me, me->window.y, 1);
        feed(me, "xyz");
        CHECK_AT(screen_row(3), " xyz");
        CHECK_AT(cursor_of(me), "2,4");

        // A wide character in the last two columns keeps the cursor on the
        // last column.
        move_term(me, 5, 78);
        addch_term(me, 0x65E5);
        flush_term(me);
        CHECK_AT(screen_row(6), std::string(78, ' ') + "日");
        CHECK_AT(cursor_of(me), "5,79");

        // A redraw shows the same.
        redraw_all_terms();
        CHECK_AT(screen_row(1), "ab 日本 café");
        CHECK_AT(screen_row(3), " xyz");
        CHECK_AT(screen_row(6), std::string(78, ' ') + "日");
        end_term();
        std::exit(failures ? 1 : 0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
