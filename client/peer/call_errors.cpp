// Texts of failed rings: each daemon answer says what happened, and where
// the caller can help it, what to do.
#include "client/peer/call_errors.h"

#include "client/core/error.h"
#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"

// The daemon's answer code picks the text. The cases that name the daemon use the host, and the
// rest use the callee's names.
const char* ring_failure_text(const user_record* user, int answer)
{
    const char* host = user->host_str;
    switch (answer) {
    case PERMISSION_DENIED:
        return format_errstr("%s refusing messages (they can run \"mesg y\")", user->full_name);
    case NOT_HERE:
        // A non-empty tty_name means the call named a terminal. With tty_name "pts/3", the text
        // advises calling again without "#pts/3".
        if (*user->tty_name)
            return format_errstr("%s not logged in (not on %s: call without \"#%s\")",
                                 user->full_name, user->tty_name, user->tty_name);
        return format_errstr("%s not logged in (check the name; call again once they log in)",
                             user->full_name);
    case MACHINE_UNKNOWN:
        return format_errstr("%s cannot find the name of this host", host);
    case FAILED:
        return format_errstr("the talk daemon on %s could not ring %s", host, user->user_name);
    case UNKNOWN_REQUEST:
        return format_errstr("the talk daemon on %s does not understand the request", host);
    case BADVERSION:
        return format_errstr("the talk daemon on %s speaks another protocol version", host);
    case BADADDR:
        return format_errstr("the talk daemon on %s refused our address", host);
    case BADCTLADDR:
        return format_errstr("the talk daemon on %s refused our reply address", host);
    // -1 stands for no daemon answer at all, as when the request timed out.
    case -1:
        return format_errstr("%s could not be rung (no answer from %s in time; try again later)",
                             user->full_name, host);
    // Any code not listed here gets the bare text, with no advice.
    default:
        return format_errstr("%s could not be rung", user->full_name);
    }
}
