// The peer stream after the first exchange: text, out-of-band packets of the
// current kind, in-band packets of the older kind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/auto_notice.h"

struct user_record;

constexpr unsigned char OOB_MARK = 0xFD;
constexpr unsigned char PLAIN_TALK_ERASE = 0x7F;   // erase as sent to a plain talk peer
constexpr int OOB_MAX = 252;
constexpr int READ_BUF_SIZE = 512;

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

constexpr int IMPORT_PKT_SIZE = 92;
constexpr int FLAGS_PKT_SIZE = 8;
constexpr int SIZE_PKT_SIZE = 8;
constexpr int V2_PKT_SIZE = AUTO_NOTICE_SIZE;

void read_user(int fd);
void collect_packet(user_record* user, int n, void (*handler)(user_record*, unsigned char*));
void handle_oob(user_record* user, unsigned char* pkt);
void handle_import_packet(user_record* user, unsigned char* pkt);
void handle_flags_packet(user_record* user, unsigned char* pkt);
void handle_size_packet(user_record* user, unsigned char* pkt);
void handle_v2_packet(user_record* user, unsigned char* pkt);
// Brings in the party an import request (OOB_IMPORT or V2_IMPORT, `n`
// bytes) from `user` names, and answers the request.
void complete_import(user_record* user, unsigned char* pkt, int n);
void send_oob(int fd, const unsigned char* pkt, int n);
void ask_import(user_record* to, user_record* about);
void ask_join(user_record* to, user_record* about);
void send_users(user_record* user, const unsigned char* data, int n);
void send_winch(user_record* user);
void send_region();
void send_end_region();

// Fills a 78-byte older-kind packet (also the auto-invite notice).
void fill_v2_packet(unsigned char* pkt, unsigned char type, const char* name, const char* host);
// Frame and send one size packet (rows, cols) or flags packet.
void send_size_oob(int fd, unsigned char type, unsigned rows, unsigned cols);
void send_flags_oob(int fd, unsigned char type, std::uint32_t flags);
