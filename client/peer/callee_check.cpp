// The address check of connections to a pending call's listening socket.
#include "client/peer/callee_check.h"

#include <arpa/inet.h>

#include "client/core/error.h"
#include "client/core/user.h"
#include "client/daemon_client/resolver.h"
#include "client/screen/window.h"

bool from_callee_host(const user_record* user, const sockaddr_in& from)
{
    if (host_has_address(user->host_str, user->host_addr, from.sin_addr.s_addr))
        return true;
    char who[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, who, sizeof who);
    format_errstr("Refused a connection from %s for %s", who, user->full_name);
    msg_term(me, errstr);
    return false;
}
