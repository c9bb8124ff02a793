/*
 * Runs voctod's single-threaded loop. Each pass builds a pollfd array with the request socket
 * first, the console when output waits, then the resolver's and the auto-invite notices'
 * descriptors, and waits in ppoll until one is ready or the nearest deadline of name look-ups,
 * resolver or notices passes. It then serves each source in turn, requests last and at most BATCH
 * of them per pass. SIGTERM and SIGINT are blocked outside ppoll, so a stop can only arrive while
 * waiting and is seen at the next check of stop_signal.
 */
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
#include "daemon/ring_murmo.h"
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
    // The old mask saved into `waiting`, minus the two stop signals, is what ppoll installs while
    // it waits.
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
constexpr int MAX_NOTICE_FDS = NOTICE_PENDING_MAX;
constexpr int BATCH = 32;   // datagrams served between two waits at most

void drain_console()
{
    // At most ten rounds of up to 100 ms each, about a second, for a console that does not read.
    for (int i = 0; i < 10; ++i) {
        int fd = console_waiting_fd();
        if (fd < 0)
            return;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        console_flush();
    }
}

// The auto-invite notices under way, watched for writability.
int add_notice_fds(pollfd* fds, fd_set* writable)
{
    FD_ZERO(writable);
    int top = notice_fds(writable);
    int n = 0;
    // notice_fds returns the highest descriptor it set; the scan also stops at MAX_NOTICE_FDS so
    // the pollfd array cannot overflow.
    for (int fd = 0; fd <= top && n < MAX_NOTICE_FDS; ++fd)
        if (FD_ISSET(fd, writable))
            fds[n++] = pollfd{fd, POLLOUT, 0};
    return n;
}

void serve_notice_fds(const pollfd* fds, int n, fd_set* writable)
{
    FD_ZERO(writable);
    for (int i = 0; i < n; ++i)
        if (fds[i].revents)
            FD_SET(fds[i].fd, writable);
    serve_notices(writable);
}

int notice_wait_ms()
{
    timeval tv;
    if (!notice_wait(&tv))
        return -1;
    // Microseconds round up, 1500 to 2 ms, so the loop does not wake before the notice is due.
    return static_cast<int>(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
}

}  // namespace

int run_daemon(int sock)
{
    const sigset_t waiting = catch_stop_signals();
    while (!stop_signal) {
        pollfd fds[2 + MAX_RESOLVER_FDS + MAX_NOTICE_FDS];
        int n = 0;
        fds[n++] = pollfd{sock, POLLIN, 0};
        const int console_fd = console_waiting_fd();
        if (console_fd >= 0)
            fds[n++] = pollfd{console_fd, POLLOUT, 0};
        const int resolver_first = n;
        n += resolver_poll_fds(fds + n, MAX_RESOLVER_FDS);
        const int notice_first = n;
        fd_set notice_set;
        n += add_notice_fds(fds + n, &notice_set);
        // shorter treats -1 as no deadline: 5000, -1 and 300 give 300, and all -1 lets ppoll wait
        // without limit.
        const int wait_ms = shorter(shorter(expire_lookups(), resolver_timeout_ms()), notice_wait_ms());
        timespec ts{wait_ms / 1000, (wait_ms % 1000) * 1000000L};
        // An EINTR here is the stop signal arriving, seen by the loop condition.
        int rc = ppoll(fds, static_cast<nfds_t>(n), wait_ms < 0 ? nullptr : &ts, &waiting);
        if (rc < 0) {
            if (errno != EINTR) {
                log_line(LOG_PRI_ERR, "poll: %m");
                return 1;
            }
            continue;
        }
        // The console is in slot 1 only when console_fd was added above.
        if (console_fd >= 0 && fds[1].revents)
            console_flush();
        resolver_process(fds + resolver_first, notice_first - resolver_first);
        serve_notice_fds(fds + notice_first, n - notice_first, &notice_set);
        // Deadlines that passed while waiting are dealt with before new requests are served.
        expire_lookups();
        // A negative result from serve_request ends the batch early; the BATCH cap keeps the other
        // sources from waiting behind a flood of datagrams.
        if (fds[0].revents & POLLIN)
            for (int i = 0; i < BATCH && serve_request(sock) >= 0; ++i) {
            }
    }
    log_line(LOG_PRI_NOTICE, "voctod stopped by %s",
             stop_signal == SIGTERM ? "SIGTERM" : "SIGINT");
    drain_console();
    return 0;
}
