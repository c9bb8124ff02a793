#include "daemon/log.h"

#include "daemon/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

void (*output_sink)(const char* buf, std::size_t len) = console_write;

void write_stdout(const char* buf, std::size_t len)
{
    while (len > 0) {
        ssize_t n = write(1, buf, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        buf += n;
        len -= static_cast<std::size_t>(n);
    }
}

void output_text(const char* text)
{
    std::string s(text);
    output_sink(s.data(), s.size());
}

static void vlog_line(int priority, const char* format, va_list args)
{
    int saved = errno;
    char small[512];
    va_list ap;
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
        msg.resize(static_cast<std::size_t>(n) + 1);
        va_copy(ap, args);
        errno = saved;
        vsnprintf(msg.data(), msg.size(), format, ap);
        va_end(ap);
        msg.resize(static_cast<std::size_t>(n));
    }
    std::string line = "SYSERR:" + std::to_string(priority) + "  " + msg + "\n";
    output_sink(line.data(), line.size());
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
