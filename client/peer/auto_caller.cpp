#include "client/peer/auto_caller.h"

#include <cstdio>

#include "client/core/user.h"
#include "client/daemon_client/stream.h"
#include "client/peer/party.h"
#include "client/peer/peer_requests.h"
#include "client/peer/questions.h"

void answer_auto_caller(const char* name, const char* host)
{
    if (!peer_request_within_rate(nullptr) || !peer_request_target_ok(name, get_host_addr(host)))
        return;

    if (!(def_flags & FLAG_INVITE)) {
        defer_notice(name, host);   // asked when nothing else is open
        return;
    }
    char text[64 + 64 + 16];
    std::snprintf(text, sizeof text, "%s@%s", name, host);
    call_party(text, 1, true);
}
