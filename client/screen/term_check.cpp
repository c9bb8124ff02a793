// Asks the terminal description for cursor addressing before curses starts:
// without it curses draws nothing useful (TERM=dumb leaves a blank screen).
#include "client/screen/term_check.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

const char* terminal_unfit()
{
    static char reason[200];
    const char* name = std::getenv("TERM");
    if (!name || !*name) {
        std::snprintf(reason, sizeof reason,
                      "TERM is not set; murmo needs a terminal that can move the cursor");
        return reason;
    }
    int err = 0;
    TERMINAL* saved = cur_term;
    if (setupterm(name, STDOUT_FILENO, &err) != OK) {
        std::snprintf(reason, sizeof reason, "unknown terminal type \"%.60s\"", name);
        return reason;
    }
    const char* cup = tigetstr("cup");
    bool addressable = cup && cup != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    set_curterm(saved);
    if (addressable)
        return nullptr;
    std::snprintf(reason, sizeof reason,
                  "terminal type \"%.60s\" cannot move the cursor; murmo needs one that can",
                  name);
    return reason;
}
