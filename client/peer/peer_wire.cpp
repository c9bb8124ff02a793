// Encoders and decoders of the peer wire's records.
#include "client/peer/peer_wire.h"

#include <arpa/inet.h>

#include <cstring>

#include "common/talk_proto.h"

namespace {

// The records are copied byte for byte with memcpy, so a record can be read from or written to any
// position in a buffer whatever its alignment; the header's static_asserts fix each record's size
// and field offsets.
template <typename Record>
void put_record(unsigned char* out, const Record& r)
{
    std::memcpy(out, &r, sizeof r);
}

template <typename Record>
Record get_record(const unsigned char* in)
{
    Record r;
    std::memcpy(&r, in, sizeof r);
    return r;
}

// The block with its numbers turned by `turn16` and `turn32`.
param_block turned(const param_block& in, std::uint16_t (*turn16)(std::uint16_t),
                   std::uint32_t (*turn32)(std::uint32_t))
{
    // The protocol byte, the spare bytes and other single bytes are copied as they are; only the
    // six 16-bit fields and the pid are turned. The same helper serves both directions because
    // htons/ntohs and htonl/ntohl perform the same swap.
    param_block out = in;
    for (std::uint16_t* field : {&out.version_major, &out.version_minor, &out.rows, &out.cols,
                                 &out.my_rows, &out.my_cols})
        *field = turn16(*field);
    out.pid = turn32(out.pid);
    return out;
}

}  // namespace

void encode_param(unsigned char* out, const param_block& param)
{
    put_record(out, turned(param, htons, htonl));
}

int decode_param(const unsigned char* in, param_block* param)
{
    const auto r = get_record<param_block>(in);
    // A legacy record yields a zeroed block with version_major 2 and the single byte cols8 as both
    // column counts. For example, cols8 = 80 gives cols = my_cols = 80 and rows = 0.
    if (r.protocol == PROTO_LEGACY) {
        std::memset(param, 0, sizeof *param);
        param->version_major = 2;
        param->cols = param->my_cols = r.cols8;
        return 0;
    }
    // On an unknown protocol byte, -1 is returned and *param is left untouched.
    if (r.protocol != PROTO_CURRENT)
        return -1;
    *param = turned(r, ntohs, ntohl);
    return 0;
}

int frame_oob(unsigned char* frame, const unsigned char* pkt, int n)
{
    // Nothing is written for a length outside 1..OOB_MAX, and 0 is returned. The frame needs room
    // for n + 2 bytes: an 8-byte size packet becomes 10 bytes, FD 08 followed by the packet.
    if (n < 1 || n > OOB_MAX)
        return 0;
    frame[0] = OOB_MARK;
    frame[1] = static_cast<unsigned char>(n);
    std::memcpy(frame + 2, pkt, n);
    return n + 2;
}

int escape_text(unsigned char* out, const unsigned char* text, int n)
{
    int len = 0;
    // OOB_MARK is 253, which is above OOB_MAX (252), so a receiver reads FD FD as one text byte.
    // For example, the two bytes 41 FD become the three bytes 41 FD FD.
    for (int i = 0; i < n; i++) {
        out[len++] = text[i];
        if (text[i] == OOB_MARK)
            out[len++] = OOB_MARK;
    }
    return len;
}

void encode_size_packet(unsigned char* pkt, unsigned char type, unsigned rows, unsigned cols)
{
    // The {} initializer zeroes the three zero bytes. Row and column counts above 65535 are
    // truncated by the cast.
    size_record p{};
    p.type = type;
    p.rows = htons(static_cast<std::uint16_t>(rows));
    p.cols = htons(static_cast<std::uint16_t>(cols));
    put_record(pkt, p);
}

size_fields decode_size_packet(const unsigned char* pkt)
{
    const auto p = get_record<size_record>(pkt);
    return {ntohs(p.rows), ntohs(p.cols)};
}

void encode_flags_packet(unsigned char* pkt, unsigned char type, std::uint32_t flags)
{
    flags_record p{};
    p.type = type;
    p.flags = htonl(flags);
    put_record(pkt, p);
}

std::uint32_t decode_flags_packet(const unsigned char* pkt)
{
    return ntohl(get_record<flags_record>(pkt).flags);
}

namespace {

// import_type searches this table by generation and kind, and import_row searches it by type byte.
// All six type bytes are distinct, so a lookup by type finds at most one row.
struct import_type_row {
    peer_gen gen;
    import_kind kind;
    unsigned char type;
};

constexpr import_type_row import_types[] = {
    {peer_gen::current, import_kind::import, OOB_IMPORT},
    {peer_gen::current, import_kind::imported, OOB_IMPORTED},
    {peer_gen::current, import_kind::join, OOB_JOIN},
    {peer_gen::older, import_kind::import, V2_IMPORT},
    {peer_gen::older, import_kind::imported, V2_IMPORTED},
    {peer_gen::older, import_kind::join, V2_JOIN},
};

const import_type_row* import_row(unsigned char type)
{
    for (const import_type_row& row : import_types)
        if (row.type == type)
            return &row;
    return nullptr;
}

// The octets of an address in network order, last first, and back.
void reverse_octets(std::uint8_t* out, const void* in)
{
    const auto* octets = static_cast<const std::uint8_t*>(in);
    for (int i = 0; i < 4; i++)
        out[i] = octets[3 - i];
}

int encode_current(unsigned char* pkt, const import_request& req)
{
    import_record p{};
    p.type = import_type(req.gen, req.kind);
    // req.address is in network order, so its first byte in memory is the first octet; that octet
    // lands last in the record.
    reverse_octets(p.address, &req.address);
    p.pid = htonl(static_cast<std::uint32_t>(req.pid));
    set_field(p.name, sizeof p.name, req.name, sizeof p.name);
    set_field(p.host, sizeof p.host, req.host, sizeof p.host);
    put_record(pkt, p);
    return IMPORT_PKT_SIZE;
}

void decode_current(const unsigned char* pkt, import_request* req)
{
    const auto p = get_record<import_record>(pkt);
    std::uint8_t net[4];
    reverse_octets(net, p.address);
    std::memcpy(&req->address, net, sizeof net);
    req->pid = static_cast<long>(ntohl(p.pid));
    get_field(req->name, p.name, sizeof p.name);
    get_field(req->host, p.host, sizeof p.host);
}

void decode_older(const unsigned char* pkt, import_request* req)
{
    const auto p = get_record<older_record>(pkt);
    // Older packets carry neither an address nor a pid, so 0 and ANY_PID are stored in their
    // place.
    req->address = 0;
    req->pid = ANY_PID;
    get_field(req->name, p.name, sizeof p.name);
    get_field(req->host, p.host, sizeof p.host);
}

}  // namespace

import_request make_import(peer_gen gen, import_kind kind, const char* name, const char* host,
                           std::uint32_t address, long pid)
{
    import_request req{};
    req.gen = gen;
    req.kind = kind;
    // The request's arrays are one byte longer than the wire fields, so the cut keeps at most 16
    // name bytes and 64 host bytes; a 20-character name keeps its first 16.
    set_field(req.name, sizeof req.name, name, sizeof req.name - 1);
    set_field(req.host, sizeof req.host, host, sizeof req.host - 1);
    req.address = address;
    req.pid = pid;
    return req;
}

unsigned char import_type(peer_gen gen, import_kind kind)
{
    for (const import_type_row& row : import_types)
        if (row.gen == gen && row.kind == kind)
            return row.type;
    return 0;
}

int import_size(peer_gen gen)
{
    // Every generation other than current gets the older packet size.
    return gen == peer_gen::current ? IMPORT_PKT_SIZE : V2_PKT_SIZE;
}

int encode_import(unsigned char* pkt, const import_request& req)
{
    if (req.gen == peer_gen::current)
        return encode_current(pkt, req);
    fill_v2_packet(pkt, import_type(req.gen, req.kind), req.name, req.host);
    return V2_PKT_SIZE;
}

bool decode_import(const unsigned char* pkt, int n, import_request* req)
{
    // pkt[0] is read only when n is at least 1. The length check uses the size for the generation
    // that was found, so 50 bytes starting with OOB_IMPORT give false, since that packet needs 92.
    const import_type_row* row = n >= 1 ? import_row(pkt[0]) : nullptr;
    if (!row || n < import_size(row->gen))
        return false;
    req->gen = row->gen;
    req->kind = row->kind;
    if (row->gen == peer_gen::current)
        decode_current(pkt, req);
    else
        decode_older(pkt, req);
    return true;
}

void fill_v2_packet(unsigned char* pkt, unsigned char type, const char* name, const char* host)
{
    // V2_AUTO is filled as the auto-invite notice; every other type goes through the older-packet
    // filler with the older field sizes.
    if (type == V2_AUTO)
        fill_auto_notice(pkt, name, host);
    else
        fill_older_packet(pkt, type, name, OLDER_NAME_SIZE, host, OLDER_HOST_SIZE);
}
