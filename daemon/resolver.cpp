#include "daemon/resolver.h"

#include <ares.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "daemon/names.h"

namespace {

ares_channel channel = nullptr;

struct watched {
    ares_socket_t fd;
    bool read, write;
};
std::vector<watched> sockets;

void socket_state(void*, ares_socket_t fd, int readable, int writable)
{
    for (auto it = sockets.begin(); it != sockets.end(); ++it) {
        if (it->fd == fd) {
            if (!readable && !writable)
                sockets.erase(it);
            else
                *it = watched{fd, readable != 0, writable != 0};
            return;
        }
    }
    if (readable || writable)
        sockets.push_back(watched{fd, readable != 0, writable != 0});
}

void host_found(void* arg, int status, int, hostent* host)
{
    auto addr = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(arg));
    // ARES_EDESTRUCTION: the channel is going away with the process.
    if (status == ARES_EDESTRUCTION)
        return;
    const char* name = status == ARES_SUCCESS && host && host->h_name ? host->h_name : nullptr;
    name_found(addr, name);
}

}  // namespace

bool open_resolver(const char** why)
{
    int rc = ares_library_init(ARES_LIB_INIT_ALL);
    if (rc == ARES_SUCCESS) {
        ares_options opts{};
        // Every server gets a second and then two more; the names module
        // gives up after LOOKUP_LIMIT_MS in any case.
        opts.timeout = 1000;
        opts.tries = 2;
        opts.sock_state_cb = socket_state;
        rc = ares_init_options(&channel, &opts,
                               ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB);
    }
    if (rc != ARES_SUCCESS) {
        *why = ares_strerror(rc);
        return false;
    }
    return true;
}

void start_reverse_lookup(std::uint32_t addr)
{
    if (!channel) {
        name_found(addr, nullptr);
        return;
    }
    in_addr a{};
    a.s_addr = addr;
    ares_gethostbyaddr(channel, &a, sizeof a, AF_INET, host_found,
                       reinterpret_cast<void*>(static_cast<std::uintptr_t>(addr)));
}

int resolver_poll_fds(pollfd* fds, int max)
{
    int n = 0;
    for (const watched& w : sockets) {
        if (n == max)
            break;
        fds[n++] = pollfd{w.fd, static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0)),
                          0};
    }
    return n;
}

void resolver_process(const pollfd* fds, int count)
{
    if (!channel)
        return;
    for (int i = 0; i < count; ++i) {
        if (!fds[i].revents)
            continue;
        const bool in = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
        const bool out = fds[i].revents & POLLOUT;
        ares_process_fd(channel, in ? fds[i].fd : ARES_SOCKET_BAD, out ? fds[i].fd : ARES_SOCKET_BAD);
    }
    // Time-outs: nothing is ready, so this only checks the clock.
    ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

int resolver_timeout_ms()
{
    if (!channel)
        return -1;
    timeval max{3600, 0}, tv{};
    timeval* t = ares_timeout(channel, &max, &tv);
    if (!t || t->tv_sec >= 3600)
        return -1;
    return static_cast<int>(t->tv_sec * 1000 + (t->tv_usec + 999) / 1000);
}
