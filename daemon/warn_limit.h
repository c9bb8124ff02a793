// Warnings that network input causes are limited, so that nobody can fill
// the console: at most WARN_BURST a minute for one sending address, and
// WARN_TOTAL a minute for all of them together. What is left out is
// counted and told with the next warning that source gets.
#pragma once

#include <cstdint>
#include <ctime>

#include "daemon/origin.h"

constexpr int WARN_PERIOD = 60;       // seconds
constexpr int WARN_BURST = 5;         // per source and period
constexpr int WARN_TOTAL = 100;       // all sources, per period
constexpr int WARN_SOURCES = 256;     // sources remembered at once

// Whether a warning caused by `source` (network order) may be shown now.
// When it may, *left_out is set to how many warnings of that source were
// left out before it (to be told with it).
bool warning_allowed(std::uint32_t source, std::time_t now, unsigned* left_out);

// Logs a line at `priority` caused by a request from `from`, when that
// source may still warn; tells what it had left out first.
void network_log(int priority, const request_origin& from, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// network_log at priority 4.
void network_warning(const request_origin& from, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Forgets every source (tests).
void clear_warn_limits();
