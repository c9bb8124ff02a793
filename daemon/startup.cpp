#include "daemon/startup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "daemon/log.h"
#include "daemon/resolver.h"

void open_standard_fds()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one.
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd)
            close(null);
    }
}

[[noreturn]] static void bind_failed(int port)
{
    switch (errno) {
    case EACCES:
    case EPERM:
        fatal("Unable to bind socket to UDP port %d: %m. Ports below 1024 need privilege: run "
              "voctod as root, or grant it CAP_NET_BIND_SERVICE "
              "(setcap cap_net_bind_service=ep voctod).\n", port);
    case EADDRINUSE:
        fatal("Unable to bind socket to UDP port %d: %m. Talk daemon may already be running! "
              "Stop the other talk daemon first.\n", port);
    default:
        fatal("Unable to bind socket to UDP port %d: %m.\n", port);
    }
}

int open_server_socket(int port)
{
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0)
        fatal("Unable to create server socket: %m. Check the limits on open files and that the "
              "system has IPv4.\n");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        bind_failed(port);
    return sock;
}

void start_resolver()
{
    const char* why = "";
    if (!open_resolver(&why))
        fatal("Unable to start the name resolver: %s. Check /etc/resolv.conf and the memory "
              "available.\n", why);
}
