// Error reports and the one exit path.
#pragma once

#include <cstddef>

constexpr std::size_t ERRSTR_SIZE = 132;

// Shared scratch space for formatting a message before show_error().
extern char errstr[ERRSTR_SIZE];

// Formats into errstr (cut to fit) and returns it.
char* format_errstr(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Reports text with the text of the current errno (none for 0: a failure
// without a system cause clears errno first): in the error box while a
// display is open, else on stderr with a 2 s pause.
// The box is shown and left open; it never waits for its key.
void show_error(const char* text);

// The text show_error pairs with the message; empty for 0.
const char* system_error_text(int err);

// The error box and the display it needs, from the layers above
// (installed by wire_client). By default there is no display, so reports
// go to stderr.
struct error_hook_table {
    int (*display)();                                   // 0: no display open
    int (*show_box)(const char* text, const char* sys_text);   // < 0: failed
    void (*draw_box)();                                 // draws the open box
};
extern error_hook_table error_hooks;

// What bail does before it exits, in this order (no-ops by default).
struct exit_step_table {
    void (*end_display)();    // restores the terminal
    void (*end_command)();    // hangs up a command still running
    void (*end_auto)();       // withdraws the auto-invitation
};
extern exit_step_table exit_steps;

// The reason a failing exit gives: once the display has ended, bail()
// repeats it on stderr as one line "murmo: <text>", so that it stays in the
// terminal. A report shown in the error box becomes the reason; null
// forgets it (an exit that is nobody's failure, such as a signal).
void set_exit_reason(const char* text);

// Restores the terminal, withdraws the auto-invitation and exits; a
// nonzero status repeats the exit reason, if any, on stderr.
[[noreturn]] void bail(int status);

// Forgets the box and exit guards (a fresh start).
void reset_error();
