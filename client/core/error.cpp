// Error reports: the error box while a display is open, stderr otherwise.
// bail() is the one way out of the program once it has started.
#include "client/core/error.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/core/timing.h"

char errstr[ERRSTR_SIZE];

// Set while the error box is being opened: a report raised meanwhile goes
// to stderr instead of opening a second box.
static int in_error;
static int bailing;
static char exit_reason[400];   // a message (256) and its system error (128)

namespace {

int no_display()
{
    return 0;
}

int no_box(const char*, const char*)
{
    return -1;
}

void nothing() {}

}  // namespace

error_hook_table error_hooks = {
    .display = no_display,
    .show_box = no_box,
    .draw_box = nothing,
};
exit_step_table exit_steps = {
    .end_display = nothing,
    .end_command = nothing,
    .end_auto = nothing,
};

void reset_error()
{
    errstr[0] = '\0';
    exit_reason[0] = '\0';
    in_error = bailing = 0;
}

char* format_errstr(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(errstr, sizeof errstr, fmt, ap);
    va_end(ap);
    return errstr;
}

const char* system_error_text(int err)
{
    return err == 0 ? "" : std::strerror(err);
}

static void write_stderr(const char* text, const char* sys_text)
{
    if (*sys_text)
        std::fprintf(stderr, "%s: %s\n", text, sys_text);
    else
        std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    if (timing.error_pause_seconds)
        sleep(timing.error_pause_seconds);
}

// A report shown in the box is the reason a failing exit repeats.
static void keep_reason(const char* text, const char* sys_text)
{
    if (*sys_text)
        std::snprintf(exit_reason, sizeof exit_reason, "%s: %s", text, sys_text);
    else
        set_exit_reason(text);
}

void show_error(const char* text)
{
    int err = errno;
    // Both texts may live in shared buffers (errstr, strerror's) that the
    // error box code could reuse; keep private copies.
    char msg[256];
    char sys_text[128];
    std::snprintf(msg, sizeof msg, "%s", text ? text : "");
    std::snprintf(sys_text, sizeof sys_text, "%s", system_error_text(err));

    std::fputc('\a', stderr);
    std::fflush(stderr);

    if (!in_error && !bailing && error_hooks.display() != 0) {
        in_error = 1;
        if (error_hooks.show_box(msg, sys_text) < 0) {
            show_error("show_error: show_error_menu() failed");
            errno = err;
            show_error(msg);
        } else {
            error_hooks.draw_box();
            keep_reason(msg, sys_text);   // the box goes when the display ends
        }
        in_error = 0;
    } else {
        write_stderr(msg, sys_text);
    }
    errno = err;
}

void set_exit_reason(const char* text)
{
    std::snprintf(exit_reason, sizeof exit_reason, "%s", text ? text : "");
}

void bail(int status)
{
    // A failure reported while shutting down must not start a second
    // shutdown.
    if (bailing)
        std::exit(status);
    bailing = 1;
    exit_steps.end_display();
    if (status != 0 && exit_reason[0]) {
        std::fprintf(stderr, "murmo: %s\n", exit_reason);
        std::fflush(stderr);
    }
    exit_steps.end_command();
    exit_steps.end_auto();
    std::exit(status);
}
