/*
 * Builds and reads the 78-byte older-kind packet through an older_record that is copied byte for
 * byte, so the struct's layout is the wire image. set_field and get_field handle the NUL-padded
 * text.
 */
#include "common/auto_notice.h"

#include <cstring>

#include "common/talk_proto.h"

void fill_older_packet(unsigned char* pkt, unsigned char type, const char* name, std::size_t name_max,
                       const char* host, std::size_t host_max)
{
    // Value-initialised so that byte 1 goes out as zero.
    older_record p{};
    p.type = type;
    set_field(p.name, sizeof p.name, name, name_max);
    set_field(p.host, sizeof p.host, host, host_max);
    std::memcpy(pkt, &p, sizeof p);
}

void fill_auto_notice(unsigned char* pkt, const char* name, const char* host)
{
    fill_older_packet(pkt, AUTO_NOTICE_TYPE, name, AUTO_NAME_MAX, host, AUTO_HOST_MAX);
}

void read_auto_notice(const unsigned char* pkt, char (&name)[AUTO_NAME_MAX + 1],
                      char (&host)[AUTO_HOST_MAX + 1])
{
    older_record p;
    std::memcpy(&p, pkt, sizeof p);
    get_field(name, p.name, AUTO_NAME_MAX);
    get_field(host, p.host, AUTO_HOST_MAX);
}
