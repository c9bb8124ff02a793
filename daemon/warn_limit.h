// Warnings that network input causes are limited, so that nobody can fill
// the console: at most WARN_BURST a minute for one sending address, and
// WARN_TOTAL a minute for all of them together. What is left out is
// counted and told with the next warning that source gets.
#pragma once

#include <cstdint>
#include <ctime>

constexpr int WARN_PERIOD = 60;       // seconds
constexpr int WARN_BURST = 5;         // per source and period
constexpr int WARN_TOTAL = 100;       // all sources, per period
constexpr int WARN_SOURCES = 256;     // sources remembered at once

// Whether a warning caused by `source` (network order) may be shown now.
// When it may, *left_out is set to how many warnings of that source were
// left out before it (to be told with it).
bool warning_allowed(std::uint32_t source, std::time_t now, unsigned* left_out);

// Logs a warning (priority 4) caused by the request being processed, when
// its source may still warn; tells what that source had left out first.
void network_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Forgets every source (tests).
void clear_warn_limits();
