// The end of a run when nobody is left.
#include "client/core/ending.h"

#include <string>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/user.h"

namespace {

bool ever_connected;
bool calls_failed;
bool closed_shown;
std::string call_failure;   // the last failed call's reason

}  // namespace

void note_connected()
{
    ever_connected = true;
}

void reset_ending()
{
    ever_connected = calls_failed = closed_shown = false;
    call_failure.clear();
}

void note_call_failed(const char* reason)
{
    calls_failed = true;
    call_failure = reason ? reason : "";
}

void nobody_left()
{
    // Once the notice stands and nothing new has come, later passes return here, so the message is
    // shown only once.
    if (connection_closed())
        return;
    if (!ever_connected) {
        if (!call_failure.empty())
            set_exit_reason(call_failure.c_str());
        // bail never returns, so a run in which nobody connected ends here, failing only when a
        // call failed.
        bail(calls_failed ? STATUS_NO_CALL : 0);
    }
    closed_shown = true;
    user_hooks.message(me, "Connection closed. Press any key to exit");
}

bool connection_closed()
{
    // Something to run for again (a new call or box) withdraws the notice, so a later empty loop
    // shows it afresh.
    if (closed_shown && !nothing_left())
        closed_shown = false;
    return closed_shown;
}
