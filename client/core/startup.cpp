// Command line and signals.
#include "client/core/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "client/core/error.h"

// Holds the first terminating signal's number; later signals never overwrite it, so the exit
// status follows the first one.
static volatile std::sig_atomic_t exit_signal;
static volatile std::sig_atomic_t winch_signal;
// Self-pipe: a handler writes one byte, so a poll on the read end wakes even when the signal came
// just before the wait.
static int wake_pipe[2] = {-1, -1};

bool parse_options(int argc, char** argv, murmo_options& opts)
{
    opts = murmo_options{};
    int i = 1;
    // Options end at the first word that does not start with '-'; words after that are user
    // addresses and are never parsed as options. A bare "-" is a usage error.
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (std::strcmp(argv[i], "-x") == 0 || std::strcmp(argv[i], "-nw") == 0)
            opts.no_xwin = true;
        else if (std::strcmp(argv[i], "-s") == 0)
            opts.shell = true;
        else if (std::strcmp(argv[i], "--help") == 0)
            opts.help = true;
        else if (std::strcmp(argv[i], "--version") == 0)
            opts.version = true;
        else if (std::strcmp(argv[i], "--fingerprint") == 0)
            opts.fingerprint = true;
        else if (std::strcmp(argv[i], "--forget-key") == 0 && i + 1 < argc)
            opts.forget_key = argv[++i];
        else
            return false;
    }
    opts.first_user = i;
    // "murmo -s" alone gives false: at least one address, or one of the actions that needs none,
    // is required.
    return i < argc || opts.help || opts.version || opts.fingerprint || opts.forget_key;
}

void print_usage(const char* program)
{
    std::fprintf(stderr, "Usage: %s [-x] user[@hostname][#tty]...\n",
                 program ? program : "murmo");
}

static void wake_loop()
{
    if (wake_pipe[1] >= 0) {
        char c = 0;
        // The result is ignored because a full pipe already has bytes that will wake the reader.
        ssize_t r = write(wake_pipe[1], &c, 1);
        (void)r;
    }
}

// Records the signal; the event loops end the program after their wait.
static void signal_exit(int sig)
{
    // errno is saved because write may change it, and the interrupted code may be about to read
    // errno.
    int saved = errno;
    if (!exit_signal)
        exit_signal = sig;
    wake_loop();
    errno = saved;
}

static void signal_winch(int)
{
    int saved = errno;
    winch_signal = 1;
    wake_loop();
    errno = saved;
}

static void set_handler(int sig, void (*handler)(int), int flags)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

static void open_wake_pipe()
{
    // A second call keeps the pipe that is already open.
    if (wake_pipe[0] >= 0 || pipe(wake_pipe) < 0)
        return;
    for (int fd : wake_pipe) {
        // Non-blocking, so a handler's write never stalls on a full pipe and drain_signal_wake
        // stops once the pipe is empty; close-on-exec keeps both ends out of programs the client
        // starts.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

void install_signals()
{
    open_wake_pipe();
    // No SA_RESTART: a blocking call is cut short so the program can end.
    for (int sig : {SIGINT, SIGHUP, SIGQUIT, SIGABRT, SIGTERM})
        set_handler(sig, signal_exit, 0);
    // A resize must not make a blocking read or connect fail.
    set_handler(SIGWINCH, signal_winch, SA_RESTART);
    // A peer that vanished shows up as a failed write, not as a signal.
    set_handler(SIGPIPE, SIG_IGN, 0);
}

int signal_wake_fd()
{
    return wake_pipe[0];
}

void drain_signal_wake()
{
    char buf[64];
    // Empties the pipe so the next poll blocks until a new signal arrives.
    if (wake_pipe[0] >= 0)
        while (read(wake_pipe[0], buf, sizeof buf) > 0) {
        }
}

int pending_exit_signal()
{
    return exit_signal;
}

static void no_resize() {}
// The screen layer replaces this; the default lets check_signals run safely before that happens.
void (*terminal_resized)() = no_resize;

void check_signals()
{
    // SIGINT ends with status 0 and every other terminating signal with 3.
    if (exit_signal)
        bail(exit_signal == SIGINT ? 0 : 3);
    if (winch_signal) {
        // The flag is cleared before the relayout, so a resize that arrives during the relayout
        // sets it again and is handled on the next check.
        winch_signal = 0;
        terminal_resized();
    }
}
