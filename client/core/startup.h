// Command line, signals and start-up order.
#pragma once

struct murmo_options {
    bool no_xwin = false;     // -x or -nw
    bool shell = false;       // -s
    bool help = false;        // --help
    bool version = false;     // --version
    bool fingerprint = false; // --fingerprint
    const char* forget_key = nullptr;   // --forget-key user@host
    int first_user = 0;       // index in argv of the first user address
};

// Parses the options; returns false for a usage error. --help, --version,
// --fingerprint and --forget-key (which takes the next word) need no user
// address.
bool parse_options(int argc, char** argv, murmo_options& opts);
void print_usage(const char* program);

// Signals are recorded by the handler and acted on by the event loops.
void install_signals();
// Ends the program through bail() if a terminating signal arrived, and lays
// the screen out again after a terminal size change.
void check_signals();
// What check_signals does about a terminal size change (the screen
// layer's, see wire_client); by default nothing.
extern void (*terminal_resized)();
// The terminating signal recorded and not yet acted on, or 0. Code that
// waits outside the event loops can give up early when it is set.
int pending_exit_signal();

// Read end of the pipe the signal handlers write to, so that a wait that
// began just before a signal still wakes; -1 before install_signals().
int signal_wake_fd();
void drain_signal_wake();
