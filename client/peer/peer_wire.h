// The peer wire: every record two peers exchange on a stream, laid out as
// it travels (checked by static_assert), with its encoder and decoder.
//
// A new stream starts with three edit characters each way (a plain talk
// peer stops there); peers of our kind then send one 64-byte handshake
// record, whose spare bytes may offer to encrypt the rest of the stream
// (stream_crypto.h holds that wire). Afterwards a current-kind peer frames its packets in the text
// with OOB_MARK (0xFD, length, bytes) and doubles every 0xFD of its text;
// an older-kind peer sends 78-byte packets in the text unframed. Multi-byte
// numbers travel in network byte order, and the records below hold them so
// (a param_block in a user record is in host order).
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/core/user.h"
#include "common/auto_notice.h"
#include "common/version.h"   // PROTO_CURRENT, PROTO_LEGACY

// --- The first exchange ---------------------------------------------------

constexpr unsigned char RUB_MARK = 0xFE;      // our erase character; marks our kind

// Erase, kill-line and word-erase characters, in that order.
struct edit_chars {
    std::uint8_t rub;
    std::uint8_t kill;
    std::uint8_t word;
};

static_assert(sizeof(edit_chars) == 3);

// The handshake record is a param_block (client/core/user.h) with its
// numbers in network order; a user record keeps it in host order.
static_assert(sizeof(param_block) == 64);
static_assert(offsetof(param_block, protocol) == 2);
static_assert(offsetof(param_block, version_major) == 4);
static_assert(offsetof(param_block, rows) == 8);
static_assert(offsetof(param_block, my_rows) == 12);
static_assert(offsetof(param_block, pid) == 16);
static_assert(offsetof(param_block, spare) == 20);
constexpr int HANDSHAKE_SIZE = sizeof(param_block);

// The handshake record: host-order block to wire bytes and back. A
// PROTO_LEGACY record keeps only its columns (byte 1); decode_param returns
// -1 for a protocol byte it does not know.
void encode_param(unsigned char* out, const param_block& param);
int decode_param(const unsigned char* in, param_block* param);

// --- Framing of the current kind -----------------------------------------

constexpr unsigned char OOB_MARK = 0xFD;
// After a mark, a byte up to OOB_MAX is a packet length (0: an empty
// packet); a larger one is a text byte.
constexpr int OOB_MAX = 252;
constexpr int OOB_FRAME_MAX = 2 + OOB_MAX;

// Frames a packet of 1 to OOB_MAX bytes into `frame`: the mark, the length,
// the bytes. Returns the frame's length, 0 for a length out of range.
int frame_oob(unsigned char* frame, const unsigned char* pkt, int n);
// Copies text into `out` (room for 2n bytes) with every mark doubled;
// returns the copy's length.
int escape_text(unsigned char* out, const unsigned char* text, int n);

// --- Packet types ----------------------------------------------------------

enum : unsigned char {
    OOB_IMPORTED = 'e',
    OOB_IMPORT = 'f',
    OOB_JOIN = 'g',
    OOB_LOCK = 'o',
    OOB_UNLOCK = 'p',
    OOB_YOUR_SIZE = 'y',
    OOB_MY_SIZE = 'z',
    OOB_REGION = '{',
    V2_IMPORTED = 0x82,
    V2_IMPORT = 0x83,
    V2_JOIN = 0x84,
    V2_AUTO = AUTO_NOTICE_TYPE,
};

// --- Size and flags packets (current kind) -------------------------------

struct size_record {
    std::uint8_t type;       // OOB_YOUR_SIZE, OOB_MY_SIZE, OOB_REGION
    std::uint8_t zero[3];
    std::uint16_t rows;      // network order
    std::uint16_t cols;      // network order
};

struct flags_record {
    std::uint8_t type;       // OOB_LOCK, OOB_UNLOCK
    std::uint8_t zero[3];
    std::uint32_t flags;     // network order
};

static_assert(sizeof(size_record) == 8);
static_assert(offsetof(size_record, rows) == 4);
static_assert(offsetof(size_record, cols) == 6);
static_assert(sizeof(flags_record) == 8);
static_assert(offsetof(flags_record, flags) == 4);

constexpr int SIZE_PKT_SIZE = sizeof(size_record);
constexpr int FLAGS_PKT_SIZE = sizeof(flags_record);

struct size_fields {
    unsigned rows, cols;
};

void encode_size_packet(unsigned char* pkt, unsigned char type, unsigned rows, unsigned cols);
size_fields decode_size_packet(const unsigned char* pkt);
void encode_flags_packet(unsigned char* pkt, unsigned char type, std::uint32_t flags);
std::uint32_t decode_flags_packet(const unsigned char* pkt);

// --- Import, imported and join requests ---------------------------------

// Current kind: framed, 92 bytes.
struct import_record {
    std::uint8_t type;       // OOB_IMPORT, OOB_IMPORTED, OOB_JOIN
    std::uint8_t zero[3];
    std::uint8_t address[4]; // the party's IPv4 address, last octet first
    std::uint32_t pid;       // the party's process id, network order
    char name[16];           // NUL-padded, no NUL when 16 long
    char host[64];           // NUL-padded
};

static_assert(sizeof(import_record) == 92);
static_assert(offsetof(import_record, address) == 4);
static_assert(offsetof(import_record, pid) == 8);
static_assert(offsetof(import_record, name) == 12);
static_assert(offsetof(import_record, host) == 28);

// Older kind: in the text, unframed, 78 bytes (older_record, shared with
// the auto-invite notice).
constexpr int IMPORT_PKT_SIZE = sizeof(import_record);
constexpr int V2_PKT_SIZE = sizeof(older_record);

enum class peer_gen : std::uint8_t { older, current };
enum class import_kind : std::uint8_t { import, imported, join };

// A request of either generation about the party name@host.
struct import_request {
    peer_gen gen;
    import_kind kind;
    char name[sizeof(import_record::name) + 1];
    char host[sizeof(import_record::host) + 1];
    std::uint32_t address;   // network order; the older kind sends none (0)
    long pid;                // the older kind sends none (-1: any)
};

// A request about name@host, the names cut to the fields.
import_request make_import(peer_gen gen, import_kind kind, const char* name, const char* host,
                           std::uint32_t address, long pid);

unsigned char import_type(peer_gen gen, import_kind kind);
int import_size(peer_gen gen);

// Writes the request in its generation's packet (names cut to the field);
// returns the packet's size.
int encode_import(unsigned char* pkt, const import_request& req);
// Decodes n received bytes; the type byte tells the generation. False for
// a type of neither family, or too few bytes for that generation's packet.
bool decode_import(const unsigned char* pkt, int n, import_request* req);

// Fills a 78-byte older-kind packet. V2_AUTO makes the auto-invite notice,
// whose fields end in a NUL; the others fill the fields to the last byte.
void fill_v2_packet(unsigned char* pkt, unsigned char type, const char* name, const char* host);
