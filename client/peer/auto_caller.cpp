#include "client/peer/auto_caller.h"

#include <string>

#include "client/core/user.h"
#include "client/daemon_client/stream.h"
#include "client/peer/party.h"
#include "client/peer/peer_requests.h"
#include "client/peer/questions.h"

void answer_auto_caller(const char* name, const char* host)
{
    if (!peer_request_within_rate(nullptr))
        return;
    // Answered once the caller's host has been looked up; the conversation
    // goes on meanwhile.
    const std::string caller = name, where = host;
    with_host_addr(host, [caller, where](std::uint32_t addr) {
        if (!peer_request_target_ok(caller.c_str(), addr))
            return;
        if (!(def_flags & FLAG_INVITE)) {
            defer_notice(caller.c_str(), where.c_str(), addr);   // asked when nothing else is open
            return;
        }
        call_party((caller + "@" + where).c_str(), 1, true);
    });
}
