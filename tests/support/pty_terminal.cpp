/*
 * Makes a pseudo-terminal of rows x cols the process's stdin and stdout. A detached thread drains
 * the master side so output written there does not fill the pty. TERM is set to vt100 and LINES
 * and COLUMNS are unset.
 */
#include "support/pty_terminal.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <thread>

int use_pty_terminal(int rows, int cols)
{
    int master, slave;
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (openpty(&master, &slave, nullptr, nullptr, &ws) < 0) {
        std::cerr << "openpty failed\n";
        std::exit(3);
    }
    dup2(slave, 0);
    dup2(slave, 1);
    std::thread([master] {
        char buf[4096];
        while (read(master, buf, sizeof buf) > 0) {
        }
    }).detach();
    setenv("TERM", "vt100", 1);
    unsetenv("LINES");
    unsetenv("COLUMNS");
    return slave;
}
