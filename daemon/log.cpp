/*
 * Formats log lines printf-style and hands each finished line or text to seams.output in one call;
 * fatal logs at LOG_PRI_ERR and then exits.
 */
#include "daemon/log.h"

#include "daemon/seams.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

void output_text(const char* text)
{
    std::string s(text);
    seams.output(s.data(), s.size());
}

static void vlog_line(int priority, const char* format, va_list args)
{
    // errno is restored before each vsnprintf so %m shows the caller's error, and again at the end
    // so logging leaves errno as it found it.
    int saved = errno;
    char small[512];
    va_list ap;
    // A va_list can be consumed only once, so each formatting pass works on its own copy of args.
    va_copy(ap, args);
    errno = saved;
    int n = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    std::string msg;
    if (static_cast<std::size_t>(n) < sizeof small) {
        msg.assign(small, static_cast<std::size_t>(n));
    } else {
        // A message of n bytes needs n + 1 for vsnprintf's NUL, which is then cut off.
        msg.resize(static_cast<std::size_t>(n) + 1);
        va_copy(ap, args);
        errno = saved;
        vsnprintf(msg.data(), msg.size(), format, ap);
        va_end(ap);
        msg.resize(static_cast<std::size_t>(n));
    }
    std::string line = "SYSERR:" + std::to_string(priority) + "  " + msg + "\n";
    seams.output(line.data(), line.size());
    errno = saved;
}

void log_line(int priority, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vlog_line(priority, format, ap);
    va_end(ap);
}

void fatal(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vlog_line(LOG_PRI_ERR, format, ap);
    va_end(ap);
    std::exit(1);
}
