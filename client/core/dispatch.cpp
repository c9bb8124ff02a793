// Descriptor dispatch: the registry of descriptors with read and write
// callbacks, the timers of other layers and the one event loop.
#include "client/core/dispatch.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <vector>

#include "client/core/ending.h"
#include "client/core/error.h"
#include "client/core/startup.h"
#include "client/core/timing.h"
#include "client/core/user.h"

int user_winch;
std::time_t last_clean;
std::time_t now;

static fd_set registered;
static fd_set paused;     // registered, but left out of the waits
static fd_callback callbacks[MAX_FDS];
static fd_set write_registered;
static fd_callback write_callbacks[MAX_FDS];
static int fd_bound;   // one more than the highest descriptor ever registered

// The ready set of the dispatch pass in progress, if any: remove_fd takes
// a descriptor out of it, so its callback is not called later in the pass.
static fd_set* dispatching;

namespace {

bool nothing_busy()
{
    return false;
}

void nothing_due() {}

}  // namespace

loop_hook_table loop_hooks = {
    .overlay_open = nothing_busy,
    .questions_waiting = nothing_busy,
    .questions_due = nothing_busy,
    .serve_questions = nothing_due,
    .drop_stalled = nothing_due,
    .house_clean = nothing_due,
    .refresh_user_menu = nothing_due,
};

struct timer_hook {
    timer_next next_ms;
    timer_expire expire;
};
// One entry per module that keeps timers; modules add theirs once.
static std::vector<timer_hook> timers;

void add_timer(timer_next next_ms, timer_expire expire)
{
    for (const timer_hook& t : timers)
        if (t.next_ms == next_ms && t.expire == expire)
            return;
    timers.push_back({next_ms, expire});
}

long monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

// Milliseconds until the earliest timer, or `limit_ms` when that is sooner.
static long timers_wait_ms(long limit_ms)
{
    for (const timer_hook& timer : timers) {
        const long t = timer.next_ms();
        if (t >= 0 && t < limit_ms)
            limit_ms = t;
    }
    return limit_ms;
}

static void run_timers()
{
    // By index: an expiring timer may add another module's.
    for (std::size_t i = 0; i < timers.size(); i++)
        timers[i].expire();
}

static bool in_range(int fd)
{
    return fd >= 0 && fd < MAX_FDS;
}

void init_fd()
{
    FD_ZERO(&registered);
    FD_ZERO(&paused);
    FD_ZERO(&write_registered);
    for (auto& cb : callbacks)
        cb = nullptr;
    for (auto& cb : write_callbacks)
        cb = nullptr;
    fd_bound = 0;
}

void reset_fd()
{
    init_fd();
    dispatching = nullptr;
    user_winch = 0;
    last_clean = now = 0;
}

void add_fd(int fd, fd_callback callback)
{
    if (!in_range(fd)) {
        errno = 0;
        show_error("add_fd: descriptor out of range");
        return;
    }
    FD_SET(fd, &registered);
    callbacks[fd] = callback;
    if (fd >= fd_bound)
        fd_bound = fd + 1;
}

void remove_fd(int fd)
{
    if (!in_range(fd)) {
        errno = 0;
        show_error("remove_fd: descriptor out of range");
        return;
    }
    FD_CLR(fd, &registered);
    FD_CLR(fd, &paused);
    callbacks[fd] = nullptr;
    if (dispatching)
        FD_CLR(fd, dispatching);
}

bool fd_registered(int fd)
{
    return in_range(fd) && FD_ISSET(fd, &registered);
}

void pause_fd(int fd)
{
    if (!fd_registered(fd))
        return;
    FD_SET(fd, &paused);
    if (dispatching)
        FD_CLR(fd, dispatching);
}

void resume_fd(int fd)
{
    if (in_range(fd))
        FD_CLR(fd, &paused);
}

bool fd_paused(int fd)
{
    return in_range(fd) && FD_ISSET(fd, &paused);
}

void add_write_fd(int fd, fd_callback callback)
{
    if (!in_range(fd)) {
        errno = 0;
        show_error("add_write_fd: descriptor out of range");
        return;
    }
    FD_SET(fd, &write_registered);
    write_callbacks[fd] = callback;
    if (fd >= fd_bound)
        fd_bound = fd + 1;
}

void remove_write_fd(int fd)
{
    if (!in_range(fd))
        return;
    FD_CLR(fd, &write_registered);
    write_callbacks[fd] = nullptr;
}

bool write_fd_registered(int fd)
{
    return in_range(fd) && FD_ISSET(fd, &write_registered);
}

int full_read(int fd, void* buffer, std::size_t n)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got <= 0)
            return -1;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return 0;
}

bool nothing_left()
{
    return !connect_list && !wait_list && !loop_hooks.overlay_open() &&
           !loop_hooks.questions_waiting();
}

// Registered descriptors that are no longer open would make every wait
// fail; forget them.
static void drop_closed_fds()
{
    for (int fd = 0; fd < fd_bound; fd++) {
        if (!FD_ISSET(fd, &registered) && !FD_ISSET(fd, &write_registered))
            continue;
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            remove_fd(fd);
            remove_write_fd(fd);
        }
    }
}

// Runs the write callbacks of the descriptors of `ready`; returns how many
// descriptors were ready.
static int dispatch_writes(fd_set* ready, int nfds)
{
    int seen = 0;
    for (int fd = 0; fd < nfds; fd++) {
        if (!FD_ISSET(fd, ready))
            continue;
        seen++;
        fd_callback cb = write_callbacks[fd];
        if (cb && FD_ISSET(fd, &write_registered)) {
            errno = 0;
            cb(fd);
        }
    }
    return seen;
}

// One wait on `set`, at most until the next house cleaning is due; the
// descriptors with write interest are watched too, and their callbacks run
// here. Returns the number of ready descriptors of `set` (0 after a
// time-out, an interruption or a failure).
static int wait_ready(fd_set* set, const char* failure)
{
    std::time_t current = std::time(nullptr);
    std::time_t left = last_clean + timing.house_clean_seconds - current;
    if (left < 0 || loop_hooks.questions_due())
        left = 0;
    const long wait_ms = timers_wait_ms(static_cast<long>(left) * 1000);
    timeval tv{static_cast<time_t>(wait_ms / 1000), static_cast<suseconds_t>(wait_ms % 1000 * 1000)};

    int nfds = fd_bound;
    int wake_fd = signal_wake_fd();
    if (wake_fd >= 0) {
        FD_SET(wake_fd, set);
        if (wake_fd >= nfds)
            nfds = wake_fd + 1;
    }
    fd_set writable = write_registered;
    int n = select(nfds, set, &writable, nullptr, &tv);
    if (n < 0) {
        int err = errno;
        if (err != EINTR) {
            show_error(failure);
            if (err == EBADF)
                drop_closed_fds();
        }
        FD_ZERO(set);
        n = 0;
    } else {
        n -= dispatch_writes(&writable, nfds);
        if (wake_fd >= 0 && FD_ISSET(wake_fd, set)) {
            drain_signal_wake();
            FD_CLR(wake_fd, set);
            n--;
        }
    }
    check_signals();
    return n;
}

// Calls the callbacks of the ready descriptors of `ready` in ascending
// order, at most `count` of them.
static void dispatch_set(fd_set* ready, int count)
{
    fd_set* outer = dispatching;
    dispatching = ready;
    int calls = 0;
    for (int fd = 0; fd < fd_bound && calls < count; fd++) {
        if (!FD_ISSET(fd, ready))
            continue;
        FD_CLR(fd, ready);
        fd_callback cb = callbacks[fd];
        if (!cb)
            continue;
        calls++;
        errno = 0;
        cb(fd);
    }
    dispatching = outer;
}

void dispatch_ready(void* ready, int count)
{
    dispatch_set(static_cast<fd_set*>(ready), count);
}

// The registered descriptors that are not paused.
static fd_set watched()
{
    fd_set set;
    FD_ZERO(&set);
    for (int fd = 0; fd < fd_bound; fd++)
        if (FD_ISSET(fd, &registered) && !FD_ISSET(fd, &paused))
            FD_SET(fd, &set);
    return set;
}

static bool clean_due()
{
    now = std::time(nullptr);
    return now - last_clean > timing.house_clean_seconds - 1;
}

void main_loop_pass()
{
    // A signal that came during a callback's blocking work ends the program
    // with its own status, not as a normal end.
    check_signals();
    if (nothing_left())
        nobody_left();

    fd_set ready = watched();
    int n = wait_ready(&ready, "main_loop: select failed");
    if (n > 0)
        dispatch_set(&ready, n);
    loop_hooks.drop_stalled();
    run_timers();

    if (clean_due()) {
        loop_hooks.house_clean();
        last_clean = std::time(nullptr);
    }
    if (user_winch) {
        user_winch = 0;
        loop_hooks.refresh_user_menu();
    }
    loop_hooks.serve_questions();
}

void main_loop()
{
    std::signal(SIGCHLD, SIG_IGN);
    loop_hooks.house_clean();
    last_clean = now = std::time(nullptr);
    for (;;)
        main_loop_pass();
}
