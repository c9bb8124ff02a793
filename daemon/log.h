// Console output of voctod: every line and block goes out at once through
// seams.output (seams.h).
#pragma once

#include <cstddef>

// Log priorities.
enum { LOG_PRI_ERR = 3, LOG_PRI_WARN = 4, LOG_PRI_NOTICE = 5, LOG_PRI_INFO = 6, LOG_PRI_DEBUG = 7 };

// Writes a text through seams.output.
void output_text(const char* text);

// The daemon's log: "SYSERR:<priority>  <message>\n", printf-style with %m
// for the current system error; a message that ends in a newline is
// followed by an empty line. (Not named syslog: that is libc's.)
void log_line(int priority, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Logs the message at LOG_PRI_ERR, as log_line does, and ends voctod
// with exit status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
