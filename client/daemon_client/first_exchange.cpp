// Per-descriptor gathering of the first records of new streams, with one
// deadline per stream.
#include "client/daemon_client/first_exchange.h"

#include <sys/socket.h>

#include <cerrno>
#include <ctime>

#include "client/core/dispatch.h"
#include "client/core/timing.h"
#include "client/core/user.h"

namespace {

// One descriptor's first exchange: got counts the bytes of the record being gathered that are
// already in buf, so one record may arrive over several calls.
struct exchange {
    bool active;
    long deadline_ms;
    exchange_expired expired;
    int got;
    unsigned char buf[FIRST_RECORD_MAX];
};
exchange table[MAX_FDS];

long next_deadline()
{
    return earliest_deadline_ms(table);
}

void expire_overdue()
{
    const long now_ms = monotonic_ms();
    for (int fd = 0; fd < MAX_FDS; fd++) {
        exchange& e = table[fd];
        if (!e.active || e.deadline_ms > now_ms)
            continue;
        // The callback is copied first because end_exchange zeroes the entry, so the stream is
        // forgotten here before expired closes it.
        exchange_expired expired = e.expired;
        end_exchange(fd);
        if (expired)
            expired(fd);
    }
}

bool valid(int fd)
{
    return fd >= 0 && fd < MAX_FDS;
}

}  // namespace

void start_exchange(int fd, exchange_expired expired, long limit_ms)
{
    // An active entry keeps its deadline and callback, so gather_record can call this on every
    // read.
    if (!valid(fd) || table[fd].active)
        return;
    exchange& e = table[fd];
    e.active = true;
    // Zero or less takes the default: with exchange_read_seconds 10 the deadline is now plus 10000
    // ms.
    if (limit_ms <= 0)
        limit_ms = timing.exchange_read_seconds * 1000L;
    e.deadline_ms = monotonic_ms() + limit_ms;
    e.expired = expired;
    e.got = 0;
    add_timer(next_deadline, expire_overdue);
}

int gather_record(int fd, int n, const unsigned char** record, exchange_expired expired)
{
    if (!valid(fd) || n <= 0 || n > FIRST_RECORD_MAX) {
        errno = EINVAL;
        return -1;
    }
    start_exchange(fd, expired);
    exchange& e = table[fd];
    // MSG_DONTWAIT keeps a slow peer from blocking; a short read leaves got advanced and returns 0
    // below, and the next call resumes where it stopped.
    while (e.got < n) {
        const ssize_t got = recv(fd, e.buf + e.got, static_cast<std::size_t>(n - e.got), MSG_DONTWAIT);
        if (got == 0) {
            errno = 0;   // closed by the other end: no system error
            return -1;
        }
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            return -1;
        }
        e.got += static_cast<int>(got);
    }
    // Resetting got makes the next call gather a new record from the start of buf, so *record
    // points into this buffer and that call overwrites it.
    e.got = 0;
    *record = e.buf;
    return 1;
}

void end_exchange(int fd)
{
    if (valid(fd))
        table[fd] = exchange{};
}

bool in_exchange(int fd)
{
    return valid(fd) && table[fd].active;
}

void reset_exchanges()
{
    for (exchange& e : table)
        e = exchange{};
}
