// Non-blocking connects with a deadline, completed by the event loops.
#include "client/daemon_client/connector.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "client/core/dispatch.h"
#include "client/core/timing.h"
#include "client/core/user.h"

namespace {

// One entry per socket, indexed by fd, for each connect still running in the background.
struct pending {
    bool active;
    long deadline_ms;
    connect_done done;
    std::uint32_t tag;
    int arg;
};
pending table[MAX_FDS];

void set_blocking(int fd, bool blocking)
{
    const int fl = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, blocking ? fl & ~O_NONBLOCK : fl | O_NONBLOCK);
}

// The outcome of a connect whose socket has become writable.
int outcome(int fd)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        err = errno;
    if (err == 0) {
        set_blocking(fd, true);
        return 0;
    }
    errno = err;
    return err == ECONNREFUSED ? -2 : -1;
}

// Ends the background connect of fd with `result` (0 connected).
void finish(int fd, int result)
{
    // The entry is copied and cleared before the callback, so done may start a new connect on the
    // same fd; errno is kept across close so done sees the connect's error.
    pending p = table[fd];
    table[fd] = pending{};
    remove_write_fd(fd);
    if (result < 0) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    // done gets the fd on success, or -1 or -2 after the fd has been closed.
    p.done(result == 0 ? fd : result, p.tag, p.arg);
}

void writable(int fd)
{
    if (fd >= 0 && fd < MAX_FDS && table[fd].active)
        finish(fd, outcome(fd));
    else
        remove_write_fd(fd);
}

long next_deadline()
{
    return earliest_deadline_ms(table);
}

void expire_overdue()
{
    const long t = monotonic_ms();
    for (int fd = 0; fd < MAX_FDS; fd++) {
        if (table[fd].active && table[fd].deadline_ms <= t) {
            // An overdue connect ends as a timeout, and done is called with -1.
            errno = ETIMEDOUT;
            finish(fd, -1);
        }
    }
}

// Waits up to ms for the connect to end; 1 when it has.
bool ended_within(int fd, int ms)
{
    pollfd p{fd, POLLOUT, 0};
    const long end = monotonic_ms() + ms;
    for (;;) {
        const long left = end - monotonic_ms();
        const int rc = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (rc > 0)
            return true;
        if (rc == 0 || errno != EINTR)
            return false;
    }
}

}  // namespace

// Returns 0 when connected, -2 when refused, -1 on failure, and 1 when the connect goes on in the
// background and done reports it later. Only the background path closes the fd on failure; the
// other returns leave it with the caller.
int start_connect(int fd, const sockaddr_in& to, connect_done done, std::uint32_t tag, int arg)
{
    set_blocking(fd, false);
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (rc == 0) {
        set_blocking(fd, true);
        return 0;
    }
    // EINTR leaves the connect running, so it is handled like EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR)
        return errno == ECONNREFUSED ? -2 : -1;
    // Without done, the whole limit is waited for in place; with done, only the quick wait is, and
    // the rest of the limit is left for the background.
    const int quick = done ? timing.connect_quick_ms : timing.connect_limit_ms;
    if (ended_within(fd, quick))
        return outcome(fd);
    // An fd with no place in the table cannot go on in the background, so it fails as a timeout.
    if (!done || fd >= MAX_FDS) {
        errno = ETIMEDOUT;
        return -1;
    }
    // With the defaults, 4000 - 100 gives a background deadline 3900 ms from now.
    table[fd] = pending{true, monotonic_ms() + timing.connect_limit_ms - quick, done, tag, arg};
    add_write_fd(fd, writable);
    add_timer(next_deadline, expire_overdue);
    return 1;
}

int connects_pending()
{
    int n = 0;
    for (const pending& p : table)
        n += p.active;
    return n;
}

void reset_connector()
{
    // Forgets every pending connect; their done callbacks are never called.
    for (pending& p : table)
        p = pending{};
}
