// The 78-byte packet of the older peer kind. With type 0x85 it is the
// auto-invite notice: written alone on a connection to a murmo's auto-invite
// port, naming the caller. voctod sends notices too, so the record lives
// here; the peer stream's other uses of it are in client/peer/peer_wire.h.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t OLDER_NAME_SIZE = 12;
constexpr std::size_t OLDER_HOST_SIZE = 64;

// Byte 0 the type, byte 1 zero, then the login name and the host name, each
// NUL-padded.
struct older_record {
    std::uint8_t type;
    std::uint8_t zero;
    char name[OLDER_NAME_SIZE];
    char host[OLDER_HOST_SIZE];
};

static_assert(sizeof(older_record) == 78);
static_assert(offsetof(older_record, name) == 2);
static_assert(offsetof(older_record, host) == 14);

constexpr std::size_t AUTO_NOTICE_SIZE = sizeof(older_record);
constexpr unsigned char AUTO_NOTICE_TYPE = 0x85;   // V2_AUTO

// A notice always ends its name by byte 13 and its host by byte 77: at most
// 11 and 63 characters.
constexpr std::size_t AUTO_NAME_MAX = OLDER_NAME_SIZE - 1;
constexpr std::size_t AUTO_HOST_MAX = OLDER_HOST_SIZE - 1;

// Fills the 78 bytes of an older-kind packet of `type`, the name and host
// cut to `name_max` and `host_max` characters and NUL-padded.
void fill_older_packet(unsigned char* pkt, unsigned char type, const char* name, std::size_t name_max,
                       const char* host, std::size_t host_max);

// The caller's login name (at most 11 characters) and host (at most 63) in
// a notice.
void fill_auto_notice(unsigned char* pkt, const char* name, const char* host);

// Reads them back, each ending at its first NUL and never longer than it
// may be written.
void read_auto_notice(const unsigned char* pkt, char (&name)[AUTO_NAME_MAX + 1],
                      char (&host)[AUTO_HOST_MAX + 1]);
