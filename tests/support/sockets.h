// Small socket steps the tests share: a listener on the loopback and
// reading a descriptor to its end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <string>

// A TCP socket listening on 127.0.0.1, on a port the system picks; its
// address goes to `addr` when given.
inline int loopback_listener(sockaddr_in* addr = nullptr, int backlog = 5)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd, backlog);
    if (addr) {
        socklen_t len = sizeof *addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(addr), &len);
    }
    return fd;
}

// Everything `fd` gives until its end (or an error).
inline std::string read_all(int fd)
{
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<std::size_t>(n));
    return got;
}
