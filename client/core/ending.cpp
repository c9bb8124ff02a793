// The end of a run when nobody is left.
#include "client/core/ending.h"

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/user.h"

namespace {

bool ever_connected;
bool calls_failed;
bool closed_shown;

}  // namespace

void note_connected()
{
    ever_connected = true;
}

void reset_ending()
{
    ever_connected = calls_failed = closed_shown = false;
}

void note_call_failed()
{
    calls_failed = true;
}

void nobody_left()
{
    if (connection_closed())
        return;
    if (!ever_connected)
        bail(calls_failed ? STATUS_NO_CALL : 0);
    closed_shown = true;
    user_hooks.message(me, "Connection closed. Press any key to exit");
}

bool connection_closed()
{
    if (closed_shown && !nothing_left())
        closed_shown = false;
    return closed_shown;
}
