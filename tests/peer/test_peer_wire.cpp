// The peer wire's records: each case encodes, compares every byte with a
// fixed vector written out here, and decodes back to what went in. A byte
// that moves fails here before it can fail an older peer or talk.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/core/user.h"
#include "client/peer/peer_wire.h"

namespace {

// Each int is cast to char, so values from 128 to 255 (0xFD, 0xE1) land as those raw bytes and the
// expected vectors can be written as numbers.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

// `text` NUL-padded to `width` bytes.
std::string padded(const std::string& text, std::size_t width)
{
    // Callers keep text no longer than width because the subtraction is unsigned; padded("carol",
    // 16) gives five letters and eleven NULs.
    return text + std::string(width - text.size(), '\0');
}

// Copies exactly n bytes, embedded NULs included, so padding and zero fields take part in the
// comparison where a C string would stop at the first NUL.
std::string wire(const unsigned char* p, int n)
{
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The pointer is only good while s lives unchanged, so it is passed straight into the encoder
// call.
const unsigned char* raw(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

TEST(PeerWire, HandshakeRecord)
{
    struct Case {
        const char* what;
        param_block block;
        std::string head;   // bytes 0-19; 20-63 are the spare bytes
    };
    // First case traced: rows8 and cols8 are bytes 0 and 1, version_major 3 is bytes 4 and 5 as
    // 0,3, rows 24 is bytes 8 and 9 as 0,24, and pid 4321 = 0x10E1 fills bytes 16 to 19 as
    // 0,0,0x10,0xE1. Every multi-byte number goes most significant byte first, which the second
    // case pins with distinct byte values.
    const Case cases[] = {
        {"as connect_user sends it",
         {.rows8 = 24, .cols8 = 80, .protocol = PROTO_CURRENT, .zero = 0, .version_major = 3,
          .version_minor = 0, .rows = 24, .cols = 80, .my_rows = 11, .my_cols = 80, .pid = 4321,
          .spare = {}},
         bytes({24, 80, 27, 0, 0, 3, 0, 0, 0, 24, 0, 80, 0, 11, 0, 80, 0, 0, 0x10, 0xE1})},
        {"big-endian numbers, spare byte kept",
         {.rows8 = 24, .cols8 = 80, .protocol = PROTO_CURRENT, .zero = 0, .version_major = 3,
          .version_minor = 0x0102, .rows = 0x1234, .cols = 80, .my_rows = 11, .my_cols = 0x0150,
          .pid = 0xA1B2C3D4, .spare = {9}},
         bytes({24, 80, 27, 0, 0, 3, 1, 2, 0x12, 0x34, 0, 80, 0, 11, 0x01, 0x50, 0xA1, 0xB2, 0xC3, 0xD4})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char out[HANDSHAKE_SIZE];
        encode_param(out, c.block);
        // Bytes 20 to 63 are 44 spare bytes, all zero but the first, which carries spare[0]; the
        // second case sets it to 9 to show decode and encode pass it through.
        std::string spare(44, '\0');
        spare[0] = static_cast<char>(c.block.spare[0]);
        EXPECT_EQ(wire(out, sizeof out), c.head + spare);
        param_block back;
        // Filling back with 0x55 first makes any field that decode_param leaves unwritten show up
        // in the memcmp.
        std::memset(&back, 0x55, sizeof back);
        ASSERT_EQ(decode_param(out, &back), 0);
        EXPECT_EQ(std::memcmp(&back, &c.block, sizeof back), 0);
    }
}

// A legacy record is read from bytes 1 and 2 only: the 0x55 junk elsewhere and the 0x77 fill of p
// must both be gone, leaving version 2 and cols and my_cols of 80.
TEST(PeerWire, LegacyAndUnknownHandshakeRecords)
{
    unsigned char wire[64];
    std::memset(wire, 0x55, sizeof wire);   // junk everywhere but bytes 1 and 2
    wire[1] = 80;
    wire[2] = PROTO_LEGACY;
    param_block p;
    std::memset(&p, 0x77, sizeof p);
    ASSERT_EQ(decode_param(wire, &p), 0);
    param_block expect{};
    expect.version_major = 2;
    expect.cols = expect.my_cols = 80;
    EXPECT_EQ(std::memcmp(&p, &expect, sizeof p), 0);

    // Every protocol byte outside the accepted ones is refused with -1, including 0, 255, and 26
    // and 28, which sit on either side of the 27 seen in the current record above.
    for (int proto : {0, 3, 21, 26, 28, 255}) {
        SCOPED_TRACE(proto);
        wire[2] = static_cast<unsigned char>(proto);
        EXPECT_EQ(decode_param(wire, &p), -1);
    }
}

TEST(PeerWire, EditCharacters)
{
    // Equality needs sizeof e to be 3, so the three edit characters must lie in declared order
    // with no padding.
    const edit_chars e{RUB_MARK, 0x15, 0x17};
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&e), sizeof e), bytes({0xFE, 0x15, 0x17}));
}

// A framed packet is 0xFD, a length byte, then the packet unescaped; 252 bytes (OOB_MAX) is the
// longest, and a refused packet must return 0 so that wire() yields an empty string.
TEST(PeerWire, FramingOfPacketsAndText)
{
    struct Frame {
        const char* what;
        std::string pkt;
        std::string framed;   // empty: refused
    };
    const std::string longest(OOB_MAX, 'x');
    const Frame frames[] = {
        {"one byte", "z", bytes({0xFD, 1, 'z'})},
        {"a mark inside a packet is not doubled", bytes({'o', 0xFD}), bytes({0xFD, 2, 'o', 0xFD})},
        {"252 bytes", longest, bytes({0xFD, 252}) + longest},
        {"empty", "", ""},
        {"253 bytes", longest + "x", ""},
    };
    for (const Frame& c : frames) {
        SCOPED_TRACE(c.what);
        unsigned char out[OOB_FRAME_MAX + 1];
        const int n = frame_oob(out, raw(c.pkt), static_cast<int>(c.pkt.size()));
        EXPECT_EQ(wire(out, n), c.framed);
    }

    struct Text {
        std::string text, escaped;
    };
    // escape_text doubles each 0xFD of the text and nothing else: FD FD FE FF becomes four FDs,
    // then FE FF.
    const Text texts[] = {
        {"plain", "plain"},
        {bytes({'a', 0xFD, 'b'}), bytes({'a', 0xFD, 0xFD, 'b'})},
        {bytes({0xFD, 0xFD, 0xFE, 0xFF}), bytes({0xFD, 0xFD, 0xFD, 0xFD, 0xFE, 0xFF})},
        {"", ""},
    };
    for (const Text& c : texts) {
        SCOPED_TRACE(c.escaped);
        // Room for 2n+1 bytes: the worst case is text made only of 0xFD, each doubled, and the
        // extra byte keeps the buffer nonempty for empty text.
        std::vector<unsigned char> out(2 * c.text.size() + 1);
        const int n = escape_text(out.data(), raw(c.text), static_cast<int>(c.text.size()));
        EXPECT_EQ(wire(out.data(), n), c.escaped);
    }
}

// A size packet is 8 bytes: the type, three zeros, then rows and cols as 16-bit big-endian, so
// 0x1234 and 0xABCD show as 12 34 AB CD.
TEST(PeerWire, SizePacket)
{
    struct Case {
        unsigned char type;
        unsigned rows, cols;
        std::string bytes;
    };
    const Case cases[] = {
        {OOB_MY_SIZE, 24, 80, bytes({'z', 0, 0, 0, 0, 24, 0, 80})},
        {OOB_YOUR_SIZE, 0x1234, 0xABCD, bytes({'y', 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD})},
        {OOB_REGION, 0, 0, bytes({'{', 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        unsigned char pkt[SIZE_PKT_SIZE];
        encode_size_packet(pkt, c.type, c.rows, c.cols);
        EXPECT_EQ(wire(pkt, sizeof pkt), c.bytes);
        const size_fields back = decode_size_packet(pkt);
        EXPECT_EQ(back.rows, c.rows);
        EXPECT_EQ(back.cols, c.cols);
    }
}

// A flags packet is the type, three zeros, then the flags as a 32-bit big-endian word; the second
// case puts 0x40 in the high byte and 0x80 in the low one.
TEST(PeerWire, FlagsPacket)
{
    struct Case {
        unsigned char type;
        std::uint32_t flags;
        std::string bytes;
    };
    const Case cases[] = {
        {OOB_LOCK, FLAG_WRAP | FLAG_SCROLL, bytes({'o', 0, 0, 0, 0, 0, 0, 6})},
        {OOB_LOCK, FLAG_LOCKED | FLAG_ASIDES, bytes({'o', 0, 0, 0, 0x40, 0, 0, 0x80})},
        {OOB_UNLOCK, 0, bytes({'p', 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        unsigned char pkt[FLAGS_PKT_SIZE];
        encode_flags_packet(pkt, c.type, c.flags);
        EXPECT_EQ(wire(pkt, sizeof pkt), c.bytes);
        EXPECT_EQ(decode_flags_packet(pkt), c.flags);
    }
}


// Both generations of the import family. The older kind carries no address
// and no process id: they decode as none (0) and any (-1).
TEST(PeerWire, ImportRequests)
{
    // These fill the current generation's 16-byte name and 64-byte host fields to the last byte,
    // so no terminator is written and decoding must still bound them.
    const std::string name16 = "abcdefghijklmnop";
    const std::string host64(64, 'h');
    const std::uint32_t addr = htonl(0x0A010203);   // 10.1.2.3
    struct Case {
        const char* what;
        import_request req;
        std::string bytes;
    };
    const Case cases[] = {
        {"import", make_import(peer_gen::current, import_kind::import, "carol", "hostc", addr, 0x01020304),
         bytes({'f', 0, 0, 0, 3, 2, 1, 10, 1, 2, 3, 4}) + padded("carol", 16) + padded("hostc", 64)},
        {"imported, fields full to the last byte",
         make_import(peer_gen::current, import_kind::imported, name16.c_str(), host64.c_str(), addr, 7),
         bytes({'e', 0, 0, 0, 3, 2, 1, 10, 0, 0, 0, 7}) + name16 + host64},
        {"join", make_import(peer_gen::current, import_kind::join, "me", "127.0.0.1", htonl(0x7F000001), 99),
         bytes({'g', 0, 0, 0, 1, 0, 0, 127, 0, 0, 0, 99}) + padded("me", 16) + padded("127.0.0.1", 64)},
        {"older import", make_import(peer_gen::older, import_kind::import, "carol", "hostc", 0, ANY_PID),
         bytes({0x83, 0}) + padded("carol", 12) + padded("hostc", 64)},
        {"older imported",
         make_import(peer_gen::older, import_kind::imported, "abcdefghijkl", host64.c_str(), 0, ANY_PID),
         bytes({0x82, 0}) + "abcdefghijkl" + host64},
        {"older join", make_import(peer_gen::older, import_kind::join, "bob", "b", 0, ANY_PID),
         bytes({0x84, 0}) + padded("bob", 12) + padded("b", 64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char pkt[IMPORT_PKT_SIZE];
        const int n = encode_import(pkt, c.req);
        // Sizes follow the vectors: the current kind is 12 + 16 + 64 = 92 bytes, the older kind 2
        // + 12 + 64 = 78; pkt is IMPORT_PKT_SIZE so the larger one fits.
        ASSERT_EQ(n, import_size(c.req.gen));
        EXPECT_EQ(wire(pkt, n), c.bytes);
        // Current type bytes are 'f', 'e', 'g' for import, imported and join; the older kind uses
        // 0x83, 0x82 and 0x84.
        EXPECT_EQ(pkt[0], import_type(c.req.gen, c.req.kind));

        import_request back;
        ASSERT_TRUE(decode_import(pkt, n, &back));
        EXPECT_EQ(back.gen, c.req.gen);
        EXPECT_EQ(back.kind, c.req.kind);
        EXPECT_STREQ(back.name, c.req.name);
        EXPECT_STREQ(back.host, c.req.host);
        EXPECT_EQ(back.address, c.req.address);
        EXPECT_EQ(back.pid, c.req.pid);

        // One byte short of its generation's packet is no request.
        EXPECT_FALSE(decode_import(pkt, n - 1, &back));
    }
}

TEST(PeerWire, NoImportRequest)
{
    // Size and flags packet types, the older auto-invite notice, 0x81 and the framing mark must
    // all decode as no request, even at full length.
    const int types[] = {0, 'o', 'p', 'y', 'z', '{', 'd', 'h', 0x81, V2_AUTO, 0xFD};
    for (int type : types) {
        SCOPED_TRACE(type);
        unsigned char pkt[IMPORT_PKT_SIZE] = {};
        pkt[0] = static_cast<unsigned char>(type);
        import_request req;
        EXPECT_FALSE(decode_import(pkt, sizeof pkt, &req));
    }
}

// The older kind's 78 bytes as fill_v2_packet writes them: the auto-invite
// notice ends its name by byte 13 and its host by byte 77, the requests use
// their fields to the end. read_auto_notice reads a notice back.
TEST(PeerWire, OlderKindPacketAndAutoNotice)
{
    // The notice cuts the name to 11 and the host to 63 bytes so each keeps a NUL inside its
    // field; V2_IMPORT fills both fields completely.
    const std::string name12 = "abcdefghijkl";
    const std::string host64(64, 'h');
    struct Case {
        const char* what;
        unsigned char type;
        std::string name, host;
        std::string bytes;
    };
    const Case cases[] = {
        {"notice", V2_AUTO, "alice", "hosta", bytes({0x85, 0}) + padded("alice", 12) + padded("hosta", 64)},
        {"notice, long names cut", V2_AUTO, name12, host64,
         bytes({0x85, 0}) + padded(name12.substr(0, 11), 12) + padded(host64.substr(0, 63), 64)},
        {"import, fields full", V2_IMPORT, name12, host64, bytes({0x83, 0}) + name12 + host64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char pkt[V2_PKT_SIZE];
        fill_v2_packet(pkt, c.type, c.name.c_str(), c.host.c_str());
        EXPECT_EQ(wire(pkt, sizeof pkt), c.bytes);
        // Only the notice has a second writer, fill_auto_notice, whose bytes must match
        // fill_v2_packet's exactly.
        if (c.type != V2_AUTO)
            continue;
        unsigned char notice[AUTO_NOTICE_SIZE];
        fill_auto_notice(notice, c.name.c_str(), c.host.c_str());
        EXPECT_EQ(wire(notice, sizeof notice), c.bytes);
        char name[AUTO_NAME_MAX + 1], host[AUTO_HOST_MAX + 1];
        read_auto_notice(notice, name, host);
        EXPECT_EQ(name, c.name.substr(0, AUTO_NAME_MAX));
        EXPECT_EQ(host, c.host.substr(0, AUTO_HOST_MAX));
    }

    // A notice someone else wrote with full fields is still read within bounds.
    const std::string full = bytes({0x85, 0}) + name12 + host64;
    char name[AUTO_NAME_MAX + 1], host[AUTO_HOST_MAX + 1];
    // Neither field of this notice holds a NUL, so read_auto_notice must stop at the 11 and 63
    // bytes the cases above expect and terminate the strings itself.
    read_auto_notice(raw(full), name, host);
    EXPECT_EQ(std::string(name), name12.substr(0, 11));
    EXPECT_EQ(std::string(host), host64.substr(0, 63));
}
