// The program version, shared by murmo and voctod (--version, the title row),
// and the protocol generations of murmo's handshake record. Every version
// number of the code comes from here; the build scripts read the string.
#pragma once

// "3.0.2", for --version lines: the one place the program version is written.
#define MURMO_VERSION_STRING "3.0.2"

namespace version_detail {

// Part `n` (0 major, 1 minor, 2 patch) of a dotted version string.
constexpr int part(const char* s, int n)
{
    for (; n > 0 && *s; ++s)
        if (*s == '.')
            --n;
    if (n > 0)
        return 0;   // no such part
    int value = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        value = value * 10 + (*s - '0');
    return value;
}

}  // namespace version_detail

constexpr int VERSION_MAJOR = version_detail::part(MURMO_VERSION_STRING, 0);
constexpr int VERSION_MINOR = version_detail::part(MURMO_VERSION_STRING, 1);
constexpr int VERSION_PATCH = version_detail::part(MURMO_VERSION_STRING, 2);

// The protocol generation murmo announces in its handshake record, and the
// one announced by the generation before it.
constexpr unsigned char PROTO_CURRENT = 27;
constexpr unsigned char PROTO_LEGACY = 20;
