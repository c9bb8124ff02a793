// The peer stream after the first exchange: text, out-of-band packets of the
// current kind, in-band packets of the older kind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/peer/peer_wire.h"

struct user_record;

constexpr unsigned char PLAIN_TALK_ERASE = 0x7F;   // erase as sent to a plain talk peer
// One read of a peer stream: a paste arrives in few reads, each one
// interpreter call and at most one screen update.
constexpr int READ_BUF_SIZE = 4096;

void read_user(int fd);
// The party's text and packets in n received bytes (of a clear stream, or
// the plain bytes of a sealed record), worked through in place; `hold`:
// bulk text, drawn when the read ends (the screen is updated once more
// bytes, if any wait, are in).
void take_stream_bytes(user_record* user, unsigned char* buf, int len, bool hold);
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

// Frame and send one size packet (rows, cols) or flags packet.
void send_size_oob(int fd, unsigned char type, unsigned rows, unsigned cols);
void send_flags_oob(int fd, unsigned char type, std::uint32_t flags);
