// murmo: a chat client where every keystroke appears on the other side as
// it is typed.
#include <cerrno>

#include "client/core/dispatch.h"
#include "client/core/ending.h"
#include "client/core/error.h"
#include "client/core/help.h"
#include "client/core/startup.h"
#include "client/core/user.h"
#include "client/wiring/wiring.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/daemon_client/probe_cache.h"
#include "client/menus/command_runner.h"
#include "client/menus/murmorc.h"
#include "client/peer/call_status.h"
#include "client/peer/callees.h"
#include "client/peer/invite.h"
#include "client/screen/cell.h"
#include "client/screen/window.h"

int main(int argc, char** argv)
{
    wire_client();
    init_charset();
    murmo_options opts;
    if (!parse_options(argc, argv, opts)) {
        print_usage(argc > 0 ? argv[0] : nullptr);
        return 1;
    }
    if (opts.help || opts.version) {
        if (opts.help)
            print_help(argv[0]);
        else
            print_version();
        return 0;
    }
    install_signals();
    def_flags = FLAG_XWIN;
    errno = 0;
    init_fd();
    init_user();
    read_murmorc();
    if (opts.no_xwin) {
        def_flags &= ~FLAG_XWIN;
        me->flags = def_flags;
    }
    const int callees = keep_known_callees(argv, opts.first_user, argc);
    if (callees == 0)
        return STATUS_NO_CALL;
    init_term();
    if (const char* problem = murmorc_problem()) {
        errno = 0;
        show_error(problem);
    }
    init_socket();
    calls_changed = show_call_status;
    probe_again = true;   // the user's own calls
    for (int i = opts.first_user; i < opts.first_user + callees; i++)
        invite(argv[i], 1);
    probe_again = false;
    // A call in progress keeps its own message ("Ringing ..."), and one
    // that failed says so ahead of the wait.
    if (opts.shell)
        execute();
    else if (!wait_list)
        show_idle_status();
    main_loop();
}
