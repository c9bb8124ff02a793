/*
 * Defines the daemon's shared globals and two helpers that turn network data into text fit for the
 * console.
 */
#include "daemon/daemon.h"

#include <arpa/inet.h>

int debug = 0;
bool console_mode = false;
char hostname[HOSTNAME_MAX + 1];

std::string safe_text(const char* field, std::size_t width)
{
    std::string s;
    // Stops at `width` even without a NUL, so fixed-size fields need no terminator.
    for (std::size_t i = 0; i < width && field[i] != '\0'; ++i) {
        auto c = static_cast<unsigned char>(field[i]);
        s += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '?';
    }
    return s;
}

std::string host_text(std::uint32_t host)
{
    in_addr a{};
    a.s_addr = host;
    char buf[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "?";
}
