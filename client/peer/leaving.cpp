// Leaving shown in the local window.
#include "client/peer/leaving.h"

#include <cstdio>

#include "client/core/error.h"
#include "client/core/user.h"
#include "client/peer/party.h"
#include "client/screen/window.h"

void party_left(user_record* user)
{
    const bool shown = is_connected(user) && !has_twin_stream(user);
    char text[ERRSTR_SIZE];
    format_errstr("%s left", user->full_name);
    std::snprintf(text, sizeof text, "%s", errstr);
    free_user(user);
    if (shown)
        msg_term(me, text);
}
