// A command interpreter running in the local window (-s): it runs on a
// pseudo-terminal whose output is typed into the conversation, and the
// keyboard feeds it instead of the conversation.
#include "client/menus/command_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/menus/exec_notice.h"
#include "client/menus/exec_term.h"
#include "client/peer/conversation.h"
#include "client/screen/interpreter.h"
#include "client/screen/key_dialect.h"
#include "client/peer/keyboard.h"
#include "client/peer/peer_queue.h"
#include "client/peer/peer_stream.h"
#include "client/screen/region.h"
#include "client/screen/window.h"

int running_process = 0;
int exec_fd = -1;
int exec_rows = 0, exec_cols = 0;
pid_t exec_pid = 0;

namespace {

constexpr int EXEC_BUF_SIZE = 4096;
unsigned char exec_buf[EXEC_BUF_SIZE];

// Keys for the command that its terminal has not taken yet. From this
// length on the keyboard is not read until they are all written, so a
// paste waits in the user's terminal, not here.
std::vector<unsigned char> exec_queue;
constexpr std::size_t QUEUE_LONG = 4096;
constexpr int KEYBOARD_FD = 0;

// Readable once the interpreter has ended, even while jobs it left behind
// keep its terminal open; -1 when the system offers none.
int exit_fd = -1;

void pause_ms(long ms)
{
    struct timespec ts {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

// Opens both sides of a pseudo-terminal, close-on-exec; 0 or -1.
int open_pty(int* master, int* slave)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0)
        return -1;
    const char* name = nullptr;
    if (grantpt(m) < 0 || unlockpt(m) < 0 || !(name = ptsname(m))) {
        close(m);
        return -1;
    }
    int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        close(m);
        return -1;
    }
    *master = m;
    *slave = s;
    return 0;
}

// In the child: the terminal becomes the controlling terminal and the
// standard streams of a new session, then the interpreter replaces us.
[[noreturn]] void start_interpreter(int slave, const char* program, const exec_term_env& term)
{
    // Ignored signals and the blocked mask survive exec; the interpreter
    // must start with the defaults.
    for (int sig = 1; sig < NSIG; ++sig)
        std::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) < 0)
        _exit(127);
    for (int fd = 0; fd < 3; ++fd)
        if (dup2(slave, fd) < 0)
            _exit(127);
    // Peer sockets and the rest stay with the client.
    if (close_range(3, ~0U, 0) < 0)
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);

    apply_exec_term(term);
    execl(program, program, static_cast<char*>(nullptr));
    char msg[256];
    int len = std::snprintf(msg, sizeof msg, "murmo: cannot run %s: %s\r\n", program,
                            std::strerror(errno));
    if (len > 0)
        (void)!write(2, msg, static_cast<std::size_t>(len) < sizeof msg ? len : sizeof msg - 1);
    _exit(127);
}

// 1 when the interpreter is gone (reaped here, or by the system when
// child-ended signals are ignored), 0 while it still runs.
int interpreter_gone(pid_t pid)
{
    int status;
    pid_t r;
    do
        r = waitpid(pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    return r != 0;
}

int wait_gone(pid_t pid, int ms)
{
    for (int waited = 0;; waited += timing.reap_step_ms) {
        if (interpreter_gone(pid))
            return 1;
        if (waited >= ms)
            return 0;
        pause_ms(timing.reap_step_ms);
    }
}

// Session id of a process from /proc, or -1.
pid_t session_of(const char* pid_text)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid_text);
    FILE* f = std::fopen(path, "r");
    if (!f)
        return -1;
    char buf[512];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The command name may hold blanks and parentheses: skip to the last ')'.
    const char* p = std::strrchr(buf, ')');
    char state;
    int ppid, pgrp, session;
    if (!p || std::sscanf(p + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4)
        return -1;
    return session;
}

// Sends sig to every process of the interpreter's session: jobs it started
// in process groups of their own would keep the terminal otherwise.
void signal_session(pid_t sid, int sig)
{
    kill(-sid, sig);
    DIR* dir = opendir("/proc");
    if (!dir)
        return;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        if (session_of(e->d_name) == sid)
            kill(static_cast<pid_t>(std::atol(e->d_name)), sig);
    }
    closedir(dir);
}

// Hangs up the interpreter's session and reaps the interpreter; if it
// ignores the hang-up, the whole session is killed.
void end_interpreter()
{
    pid_t pid = exec_pid;
    exec_pid = 0;
    if (pid <= 1)
        return;
    int err = errno;
    signal_session(pid, SIGHUP);
    signal_session(pid, SIGCONT);
    if (!wait_gone(pid, timing.hangup_grace_ms)) {
        signal_session(pid, SIGKILL);
        wait_gone(pid, timing.kill_grace_ms);
    }
    errno = err;
}

int open_exit_fd(pid_t pid)
{
#ifdef SYS_pidfd_open
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    (void)pid;
    return -1;
#endif
}

// Puts the local window, and its view on the screens of peers of this
// system, into or out of the VT100 line wrap that the command's terminal
// description promises. A plain talk program would only show the bytes.
void send_wrap_mode(bool on)
{
    static const unsigned char set[] = "\x1b[?7h", reset[] = "\x1b[?7l";
    const unsigned char* seq = on ? set : reset;
    std::size_t len = sizeof set - 1;
    for (user_record* u = connect_list; u; u = u->next)
        if (is_current_kind(u))
            peer_write(u, seq, len);
    show_input(me, seq, static_cast<int>(len));
}

void write_queued(int);

// Writes what the command's terminal takes now; the rest waits for the
// terminal to take more.
void flush_exec_queue()
{
    std::size_t done = 0;
    while (done < exec_queue.size()) {
        ssize_t n = write(exec_fd, exec_queue.data() + done, exec_queue.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            done = exec_queue.size();   // the terminal is gone: exec_input ends the mode
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    exec_queue.erase(exec_queue.begin(), exec_queue.begin() + static_cast<long>(done));
    if (exec_queue.empty()) {
        remove_write_fd(exec_fd);
        resume_fd(KEYBOARD_FD);
        return;
    }
    add_write_fd(exec_fd, write_queued);
    if (exec_queue.size() >= QUEUE_LONG)
        pause_fd(KEYBOARD_FD);
}

void write_queued(int)
{
    flush_exec_queue();
}

// Forgets the keys not yet written and reads the keyboard again.
void drop_exec_queue()
{
    exec_queue.clear();
    if (exec_fd >= 0)
        remove_write_fd(exec_fd);
    resume_fd(KEYBOARD_FD);
}

void end_mode()
{
    kill_exec();
    msg_term(me, "command shell terminated");
}

// The interpreter has ended: what it wrote last is still served, then the
// mode ends.
void exec_exited(int)
{
    if (!running_process)
        return;
    hold_flush_term(true);
    for (;;) {
        ssize_t n = read(exec_fd, exec_buf, sizeof exec_buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        say(me, exec_buf, static_cast<int>(n));
    }
    hold_flush_term(false);
    update_term();
    end_mode();
}

}  // namespace

const char* exec_program()
{
    const char* p = std::getenv("COMSPEC");
    if (p && *p)
        return p;
    p = std::getenv("SHELL");
    if (p && *p)
        return p;
    return "/bin/sh";
}

void exec_size(int* rows, int* cols)
{
    int r = me->window.win_rows, c = me->window.win_cols;
    for (user_record* u = connect_list; u; u = u->next) {
        if (!is_current_kind(u))
            continue;
        if (u->stream.param.my_rows > 1 && u->stream.param.my_rows < r)
            r = u->stream.param.my_rows;
        if (u->stream.param.my_cols > 1 && u->stream.param.my_cols < c)
            c = u->stream.param.my_cols;
    }
    *rows = r;
    *cols = c;
}

void execute()
{
    if (me->flags & FLAG_LOCKED) {
        errno = 0;
        show_error("alternate mode already running");
        return;
    }
    int master, slave;
    if (open_pty(&master, &slave) < 0) {
        msg_term(me, "cannot get pseudo terminal");
        return;
    }
    const char* program = exec_program();
    exec_term_env term = choose_exec_term();
    exec_size(&exec_rows, &exec_cols);
    set_terminal_flags(slave);
    set_terminal_size(slave, exec_rows, exec_cols);

    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        close(slave);
        close(master);
        errno = err;
        show_error("fork() failed");
        return;
    }
    if (pid == 0)
        start_interpreter(slave, program, term);
    close(slave);
    exec_pid = pid;
    exit_fd = open_exit_fd(pid);
    // Keys typed faster than the interpreter reads must not stop the client.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    set_win_region(me, exec_rows, exec_cols);
    if (timing.exec_pause_seconds)
        pause_ms(1000L * timing.exec_pause_seconds);

    exec_fd = master;
    running_process = 1;
    lock_flags(FLAG_RAW | FLAG_SCROLL);
    send_wrap_mode(true);
    show_exec_notice(program);
    set_raw_term();
    add_fd(exec_fd, exec_input);
    if (exit_fd >= 0)
        add_fd(exit_fd, exec_exited);
}

// The one place where keys go to the command: they join its queue.
void update_exec()
{
    unsigned char* p = io_ptr;
    int left = io_len;
    p = keys_for_command(p, &left);   // the keys as the murmo entry declares them
    io_len = 0;
    if (!running_process || exec_fd < 0 || left <= 0)
        return;
    exec_queue.insert(exec_queue.end(), p, p + left);
    flush_exec_queue();
}

void exec_input(int)
{
    if (!running_process)
        return;
    ssize_t n = read(exec_fd, exec_buf, sizeof exec_buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        end_mode();
        return;
    }
    // Bulk output (cat of a file) is drawn once a frame, an echo at once.
    const bool bulk = bulk_read_term(exec_fd, n);
    hold_flush_term(bulk);
    say(me, exec_buf, static_cast<int>(n));
    hold_flush_term(false);
    end_read_term(bulk);
    // A peer is behind: the command waits on its own terminal, as on a slow
    // one, until the queues drain (resume_command_output) or that peer is
    // dropped as stalled.
    if (peer_queues_full())
        pause_fd(exec_fd);
}

void resume_command_output()
{
    if (running_process && exec_fd >= 0)
        resume_fd(exec_fd);
}

void kill_exec()
{
    if (!running_process)
        return;
    drop_exec_queue();
    remove_fd(exec_fd);
    close(exec_fd);
    exec_fd = -1;
    if (exit_fd >= 0) {
        remove_fd(exit_fd);
        close(exit_fd);
        exit_fd = -1;
    }
    running_process = 0;
    end_interpreter();
    send_wrap_mode(false);
    end_exec_notice();
    unlock_flags();
    set_cooked_term();
    end_win_region(me);
}

bool command_running()
{
    return running_process != 0;
}

void winch_exec()
{
    if (!running_process)
        return;
    int rows, cols;
    exec_size(&rows, &cols);
    if (rows == exec_rows && cols == exec_cols) {
        if (me->window.rows != exec_rows || me->window.cols != exec_cols)
            set_win_region(me, exec_rows, exec_cols);
        return;
    }
    exec_rows = rows;
    exec_cols = cols;
    set_terminal_size(exec_fd, exec_rows, exec_cols);
    set_win_region(me, exec_rows, exec_cols);
}

void end_exec_at_exit()
{
    exec_queue.clear();
    if (exec_fd >= 0) {
        close(exec_fd);
        exec_fd = -1;
    }
    if (exit_fd >= 0) {
        close(exit_fd);
        exit_fd = -1;
    }
    running_process = 0;
    end_interpreter();
}

void reset_command_runner()
{
    exec_queue.clear();
    running_process = 0;
    exec_fd = exit_fd = -1;
    exec_rows = exec_cols = 0;
    exec_pid = 0;
}
