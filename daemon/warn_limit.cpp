/*
 * Limits warnings about network requests. Each source host gets at most WARN_BURST per WARN_PERIOD
 * seconds, kept in a slot chosen by a keyed hash of its address, and all sources together get at
 * most WARN_TOTAL per period. Warnings held back are counted in the source's slot and reported in
 * one line just before that source's next warning that gets through.
 */
#include "daemon/warn_limit.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "daemon/daemon.h"
#include "daemon/keyed_hash.h"
#include "daemon/log.h"
#include "daemon/seams.h"

namespace {

struct source_slot {
    std::uint32_t source;
    bool used;
    std::time_t start;     // of its period
    int shown;
    unsigned left_out;
};

source_slot slots[WARN_SOURCES];
std::time_t total_start = 0;
int total_shown = 0;

void new_period(source_slot& s, std::time_t now)
{
    s.start = now;
    s.shown = 0;
}

}  // namespace

bool warning_allowed(std::uint32_t source, std::time_t now, unsigned* left_out)
{
    // One slot per hash value: another source that takes it over starts
    // afresh, and the total bound still holds.
    source_slot& s = slots[keyed_hash(&source, sizeof source) % WARN_SOURCES];
    if (!s.used || s.source != source) {
        s = source_slot{source, true, now, 0, 0};
    } else if (now - s.start >= WARN_PERIOD || now < s.start) {
        new_period(s, now);
    }
    if (now - total_start >= WARN_PERIOD || now < total_start) {
        total_start = now;
        total_shown = 0;
    }
    // A refused warning is only counted; neither shown count grows, so refusals do not stretch the
    // wait.
    if (s.shown >= WARN_BURST || total_shown >= WARN_TOTAL) {
        ++s.left_out;
        return false;
    }
    ++s.shown;
    ++total_shown;
    *left_out = s.left_out;
    s.left_out = 0;
    return true;
}

static void vnetwork_log(int priority, const request_origin& from, const char* format,
                         va_list args)
{
    // errno is kept so that %m in the format reports the caller's error, and it is given back
    // unchanged afterwards even if the calls in between set it.
    int saved = errno;
    const std::uint32_t source = from.host;
    unsigned left_out = 0;
    if (!warning_allowed(source, seams.now().wall, &left_out))
        return;
    char text[512];
    errno = saved;
    // Text longer than 511 characters is cut.
    std::vsnprintf(text, sizeof text, format, args);
    if (left_out)
        log_line(LOG_PRI_WARN, "%u more warnings about requests from %s were left out",
                 left_out, host_text(source).c_str());
    log_line(priority, "%s", text);
    errno = saved;
}

void network_log(int priority, const request_origin& from, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vnetwork_log(priority, from, format, ap);
    va_end(ap);
}

void network_warning(const request_origin& from, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vnetwork_log(LOG_PRI_WARN, from, format, ap);
    va_end(ap);
}

void clear_warn_limits()
{
    std::memset(slots, 0, sizeof slots);
    total_start = 0;
    total_shown = 0;
}
