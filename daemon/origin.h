// Where a request really came from, as the receive loop saw it: the answer
// goes there, whatever the request's ctl_addr says. The receive loop makes
// one for each datagram and hands it to everything that serves it.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "common/talk_proto.h"

struct request_origin {
    sockaddr_storage addr;   // the sender, for the answer
    socklen_t len;           // 0: unknown
    std::uint32_t host;      // its IPv4 address (network order); 0 when not IPv4
    bool local;              // sent from this host (loopback, an own address, a local socket)
};

// The host a request really came from (network order). Entries count
// against it, and a caller is named after it, not after the control
// address the request names, which the sender writes itself. Only where
// the origin is not IPv4 (a local socket) does ctl_addr stand in.
inline std::uint32_t requester_host(const talk_request* request, const request_origin& from)
{
    return from.host ? from.host : request->ctl_addr.host;
}
