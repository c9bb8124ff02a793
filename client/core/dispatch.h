// Descriptor dispatch: registered descriptors with read and write
// callbacks, timers, and the one event loop. Nothing waits anywhere else.
#pragma once

#include <cstddef>
#include <ctime>

using fd_callback = void (*)(int fd);

extern int user_winch;    // the user menu needs refreshing
extern std::time_t last_clean;
extern std::time_t now;

void init_fd();
// As at start: no descriptor, no flag set, no house cleaning yet. The timers stay: hooks of other modules, idle once those are reset.
void reset_fd();
void add_fd(int fd, fd_callback callback);
void remove_fd(int fd);
bool fd_registered(int fd);
// A registered descriptor left out of the waits (its callback kept) until
// resume_fd: what it would deliver stays with its sender meanwhile.
void pause_fd(int fd);
void resume_fd(int fd);
bool fd_paused(int fd);
// Write interest: `callback` runs whenever fd can take more bytes, until
// remove_write_fd.
void add_write_fd(int fd, fd_callback callback);
void remove_write_fd(int fd);
bool write_fd_registered(int fd);

// A timer of another layer: `next_ms` tells the milliseconds until its
// earliest deadline (negative: none), `expire` handles what is overdue. The
// loop's wait ends by the earliest deadline, and every pass calls each
// `expire` afterwards.
// Milliseconds on the monotonic clock, for deadlines and waits.
long monotonic_ms();
using timer_next = long (*)();
using timer_expire = void (*)();
void add_timer(timer_next next_ms, timer_expire expire);

// A timer_next for a table of entries with `active` and `deadline_ms`
// (monotonic): the milliseconds until the earliest active deadline, 0 when
// one is overdue, -1 when no entry is active.
template <typename Table>
long earliest_deadline_ms(const Table& table)
{
    long first = -1;
    const long now_ms = monotonic_ms();
    for (const auto& entry : table) {
        if (!entry.active)
            continue;
        const long left = entry.deadline_ms > now_ms ? entry.deadline_ms - now_ms : 0;
        if (first < 0 || left < first)
            first = left;
    }
    return first;
}

// The main loop's house-keeping and its end test, done by the layers above (installed by wire_client). Each defaults to a no-op that
// reports nothing busy and nothing due.
struct loop_hook_table {
    bool (*overlay_open)();        // a box is open or a command runs
    bool (*questions_waiting)();   // questions wait to be asked
    bool (*questions_due)();       // a waiting question can be asked now
    void (*serve_questions)();     // asks the waiting questions
    void (*drop_stalled)();        // drops the peers that stopped reading
    void (*house_clean)();         // renews invitations, rings again
    void (*refresh_user_menu)();   // after user_winch
};
extern loop_hook_table loop_hooks;

// Reads exactly n bytes: 0, or -1 as soon as a read returns 0 or less.
int full_read(int fd, void* buffer, std::size_t n);

[[noreturn]] void main_loop();
// One turn of main_loop: the exit check, one wait, the callbacks of the
// ready descriptors, the house cleaning when due and the user menu refresh.
void main_loop_pass();

// True when nothing is left to run for: no connected or awaited user, no
// open box and no running command.
bool nothing_left();

// One pass of main_loop's body after the wait, exposed for tests: dispatch
// the ready descriptors of `ready` (an fd_set*) up to `count` callbacks.
void dispatch_ready(void* ready, int count);
