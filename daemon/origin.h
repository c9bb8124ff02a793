// Where the request being processed really came from, as the receive loop
// saw it: the answer goes there, whatever the request's ctl_addr says.
#pragma once

#include <sys/socket.h>

#include <cstdint>

struct request_origin {
    sockaddr_storage addr;   // the sender, for the answer
    socklen_t len;           // 0: unknown
    std::uint32_t host;      // its IPv4 address (network order); 0 when not IPv4
    bool local;              // sent from this host (loopback, an own address, a local socket)
};

extern request_origin origin;
