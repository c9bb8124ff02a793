#include "daemon/loop.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "daemon/console.h"
#include "daemon/log.h"
#include "daemon/names.h"
#include "daemon/resolver.h"
#include "daemon/serve.h"

namespace {

volatile sig_atomic_t stop_signal = 0;

void on_stop(int sig)
{
    stop_signal = sig;
}

// Blocks SIGTERM and SIGINT except while the loop waits; returns the mask
// to wait with.
sigset_t catch_stop_signals()
{
    sigset_t stop, waiting;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, &waiting);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);
    struct sigaction sa{};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return waiting;
}

// The shorter of two waits in milliseconds, -1 meaning none.
int shorter(int a, int b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

constexpr int MAX_RESOLVER_FDS = 16;
constexpr int BATCH = 32;   // datagrams served between two waits at most

void drain_console()
{
    for (int i = 0; i < 10; ++i) {
        int fd = console_waiting_fd();
        if (fd < 0)
            return;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        console_flush();
    }
}

}  // namespace

int run_daemon(int sock)
{
    const sigset_t waiting = catch_stop_signals();
    while (!stop_signal) {
        pollfd fds[2 + MAX_RESOLVER_FDS];
        int n = 0;
        fds[n++] = pollfd{sock, POLLIN, 0};
        const int console_fd = console_waiting_fd();
        if (console_fd >= 0)
            fds[n++] = pollfd{console_fd, POLLOUT, 0};
        const int resolver_first = n;
        n += resolver_poll_fds(fds + n, MAX_RESOLVER_FDS);
        const int wait_ms = shorter(expire_lookups(), resolver_timeout_ms());
        timespec ts{wait_ms / 1000, (wait_ms % 1000) * 1000000L};
        int rc = ppoll(fds, static_cast<nfds_t>(n), wait_ms < 0 ? nullptr : &ts, &waiting);
        if (rc < 0) {
            if (errno != EINTR) {
                log_line(LOG_PRI_ERR, "poll: %m");
                return 1;
            }
            continue;
        }
        if (console_fd >= 0 && fds[1].revents)
            console_flush();
        resolver_process(fds + resolver_first, n - resolver_first);
        expire_lookups();
        if (fds[0].revents & POLLIN)
            for (int i = 0; i < BATCH && serve_request(sock) >= 0; ++i) {
            }
    }
    log_line(LOG_PRI_NOTICE, "voctod stopped by %s",
             stop_signal == SIGTERM ? "SIGTERM" : "SIGINT");
    drain_console();
    return 0;
}
