// Talk daemon records: requests and answers of the new protocol (UDP 518)
// and of the old one (UDP 517), shared by murmo and voctod.
//
// Every record is a raw byte image sent as it is; the structs below have
// exactly the wire layout (checked by static_assert). Multi-byte numbers are
// kept in network byte order in the structs unless a caller has decoded them.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int TALK_VERSION = 1;
constexpr int NEW_TALK_PORT = 518;
constexpr int OLD_TALK_PORT = 517;

constexpr std::size_t NAME_SIZE = 12;      // l_user / r_user of a new request
constexpr std::size_t OLD_NAME_SIZE = 9;   // l_user / r_user of an old request
constexpr std::size_t TTY_SIZE = 16;       // r_tty of both
constexpr std::size_t NAME_COPY_MAX = 9;   // the client copies at most 9 name characters

// Request types.
enum : std::uint8_t {
    LEAVE_INVITE = 0,
    LOOK_UP = 1,
    DELETE = 2,
    ANNOUNCE = 3,
};

// Answer codes.
enum : std::uint8_t {
    SUCCESS = 0,
    NOT_HERE = 1,
    FAILED = 2,
    MACHINE_UNKNOWN = 3,
    PERMISSION_DENIED = 4,
    UNKNOWN_REQUEST = 5,
    BADVERSION = 6,
    BADADDR = 7,
    BADCTLADDR = 8,
};

constexpr std::uint16_t TALK_AF_INET = 2;

// Address field: family in network byte order (0x00 0x02 on the wire).
struct talk_addr {
    std::uint16_t family;
    std::uint16_t port;      // network byte order
    std::uint32_t host;      // network byte order
    std::uint8_t zero[8];
};

struct talk_request {
    std::uint8_t version;
    std::uint8_t type;
    std::uint8_t answer;
    std::uint8_t pad;
    std::uint32_t id;
    talk_addr addr;
    talk_addr ctl_addr;
    std::uint32_t pid;
    char l_user[NAME_SIZE];
    char r_user[NAME_SIZE];
    char r_tty[TTY_SIZE];
};

struct talk_answer {
    std::uint8_t version;
    std::uint8_t type;
    std::uint8_t answer;
    std::uint8_t pad;
    std::uint32_t id;
    talk_addr addr;
};

struct old_talk_request {
    std::uint8_t type;
    char l_user[OLD_NAME_SIZE];
    char r_user[OLD_NAME_SIZE];
    std::uint8_t pad;
    std::uint32_t id;
    std::uint32_t pid;
    char r_tty[TTY_SIZE];
    talk_addr addr;
    talk_addr ctl_addr;
};

struct old_talk_answer {
    std::uint8_t type;
    std::uint8_t answer;
    std::uint8_t pad[2];
    std::uint32_t id;
    talk_addr addr;
};

static_assert(sizeof(talk_addr) == 16);
static_assert(sizeof(talk_request) == 84);
static_assert(offsetof(talk_request, id) == 4);
static_assert(offsetof(talk_request, addr) == 8);
static_assert(offsetof(talk_request, ctl_addr) == 24);
static_assert(offsetof(talk_request, pid) == 40);
static_assert(offsetof(talk_request, l_user) == 44);
static_assert(offsetof(talk_request, r_user) == 56);
static_assert(offsetof(talk_request, r_tty) == 68);
static_assert(sizeof(talk_answer) == 24);
static_assert(offsetof(talk_answer, addr) == 8);
static_assert(sizeof(old_talk_request) == 76);
static_assert(offsetof(old_talk_request, r_user) == 10);
static_assert(offsetof(old_talk_request, id) == 20);
static_assert(offsetof(old_talk_request, pid) == 24);
static_assert(offsetof(old_talk_request, r_tty) == 28);
static_assert(offsetof(old_talk_request, addr) == 44);
static_assert(offsetof(old_talk_request, ctl_addr) == 60);
static_assert(sizeof(old_talk_answer) == 24);
static_assert(offsetof(old_talk_answer, addr) == 8);

// Copies at most `max` characters of `src` (null: empty) into a text field of
// `width` bytes and NUL-pads the rest. A text of exactly `width` characters
// has no NUL.
void set_field(char* field, std::size_t width, const char* src, std::size_t max);

// Reads a text field up to its first NUL or its end; `out` must hold
// width + 1 bytes.
void get_field(char* out, const char* field, std::size_t width);

// Client side: set a name (at most 9 characters) or a tty (at most 16).
void set_request_name(char (&field)[NAME_SIZE], const char* name);
void set_request_tty(char (&field)[TTY_SIZE], const char* tty);

// An empty r_tty: only its first byte is set to NUL.
void clear_request_tty(talk_request& req);

// Address family in wire form / decoded.
void set_wire_family(talk_addr& a);
std::uint16_t wire_family(const talk_addr& a);

// Derives the old request from the master new one. type, id, pid and addr
// are copied unchanged; the names are cut to 9 bytes and NUL-padded; the
// old request's ctl_addr is left as it is (it names another socket).
void old_request_from_new(const talk_request& req, old_talk_request& old);

// Copies type, answer, id and addr of an old answer into the new answer;
// the new answer's version is left as it was.
void new_answer_from_old(const old_talk_answer& old, talk_answer& ans);

// An old daemon's LOOK_UP answer may come without its two pad bytes (id at
// offset 2, addr at offset 6). Returns true and moves bytes 2..21 up to
// 4..23 when the bytes say so: a successful LOOK_UP whose bytes 6-7 read 2
// (network order) while bytes 8-9 do not.
bool realign_old_answer(old_talk_answer& old);

// Names for debug output; null for values outside the tables.
const char* request_type_name(unsigned type);
const char* answer_name(unsigned code);
