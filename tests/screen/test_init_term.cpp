// Starting and stopping the display on a real (pseudo-)terminal. Each case
// runs in a child process, since it takes over the standard streams.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "client/core/user.h"
#include "client/screen/window.h"
#include "support/client_fixture.h"

namespace {

// Gives the process a pseudo-terminal as its standard streams, with the
// given erase and kill characters; false when none can be had.
bool take_pty(cc_t erase, cc_t kill)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) || unlockpt(master))
        return false;
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0)
        return false;
    termios t;
    if (tcgetattr(slave, &t) != 0)
        return false;
    t.c_cc[VERASE] = erase;
    t.c_cc[VKILL] = kill;
    tcsetattr(slave, TCSANOW, &t);
    dup2(slave, 0);
    dup2(slave, 1);
    setenv("TERM", "xterm", 1);
    return true;
}

// Hands the test's `me` to init_term as start-up would: no display, no window.
void bare_me()
{
    fixture_reset(24, 80);
    close_term(me);
    end_term();
}

void start_on_pty()
{
    bare_me();
    if (!take_pty(0x08, 0x15))
        std::_Exit(2);
    init_term();
    bool ok = what_term() == DISPLAY_CURSES && me->term_erase == 0x08 &&
              me->stream.edit_rub == 0xFE && me->stream.edit_kill == 0x15 && me->stream.edit_word == 0x17 &&
              me->window.lines && me->window.win_rows > 0 && me->window.win_cols > 0 && me->window.y == 0 && me->window.x == 0 &&
              saved_modes.c_cc[VERASE] == 0x08;
    end_term();
    ok = ok && what_term() == DISPLAY_NONE;
    std::_Exit(ok ? 0 : 1);
}

TEST(InitTerm, StartsTheDisplayAndTakesTheTerminalsEditCharacters)
{
    EXPECT_EXIT(start_on_pty(), ::testing::ExitedWithCode(0), "");
}

void start_without_terminal()
{
    bare_me();
    int fds[2];
    if (pipe(fds) != 0)
        std::_Exit(2);
    dup2(fds[0], 0);
    init_term();
    std::_Exit(7);   // not reached
}

TEST(InitTerm, NoTerminalModesIsFatal)
{
    EXPECT_EXIT(start_without_terminal(), ::testing::ExitedWithCode(1), "tcgetattr failed: ");
}

}  // namespace
