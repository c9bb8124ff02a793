// murmo: a chat client where every keystroke appears on the other side as
// it is typed.
#include <cerrno>
#include <cstdio>
#include <string>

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
#include "client/peer/identity.h"
#include "client/peer/invite.h"
#include "client/peer/key_commands.h"
#include "client/screen/cell.h"
#include "client/screen/window.h"

namespace {

constexpr int STATUS_NO_KEY = 4;   // the key pair cannot be loaded: a fatal start-up failure

// --forget-key, then --fingerprint: 0 when each did its work.
int key_options(const murmo_options& opts)
{
    int status = 0;
    if (opts.forget_key)
        status |= forget_key_command(opts.forget_key);
    if (opts.fingerprint)
        status |= print_own_fingerprint();
    return status;
}

}  // namespace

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
    if (opts.fingerprint || opts.forget_key)
        return key_options(opts);
    install_signals();
    def_flags = FLAG_XWIN;
    errno = 0;
    init_fd();
    init_user();
    read_murmorc();
    // A damaged key file stops murmo before the screen opens; a key that
    // cannot be kept is said once the screen is open.
    std::string key_note;
    if (load_identity(&key_note) < 0) {
        std::fprintf(stderr, "murmo: %s\n", key_note.c_str());
        return STATUS_NO_KEY;
    }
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
    if (!key_note.empty()) {
        errno = 0;
        show_error(key_note.c_str());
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
