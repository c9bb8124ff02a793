// State of voctod shared by its modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t HOSTNAME_MAX = 31;

extern int debug;                        // set by "-d"
extern bool console_mode;                // set by "-c": every call on the console only
extern char hostname[HOSTNAME_MAX + 1];  // this machine, shown in announcements

// A text from the network made safe for the console: at most `width`
// bytes of `field` (up to its first NUL), every byte outside printable
// ASCII shown as '?'.
std::string safe_text(const char* field, std::size_t width);

// An IPv4 address (network order) in dotted quads, for log lines.
std::string host_text(std::uint32_t host);
