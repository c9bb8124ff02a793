// Inviting, ringing and the first exchange on a new peer stream.
#pragma once

#include <ctime>

#include "common/version.h"

struct user_record;

constexpr unsigned char RUB_MARK = 0xFE;      // our erase character; marks our kind

extern std::time_t last_auto;
// No auto-invitation renewed yet (a fresh start).
void reset_invite();

void invite(const char* name, int announce);
int ring_user(user_record* user);
// Rings a waiting callee again; a failed ring drops it with a report.
void ring_again(user_record* user);
void house_clean();
void contact_user(int fd);
void connect_user(int fd);
void murmo_user(int fd);
// Writes the local edit characters, the first bytes of every new stream.
void send_edit_chars(user_record* user);

struct param_block;

// Splits name in place at '@' (host) and '#' (tty); a later separator of a
// kind replaces an earlier one. Absent parts are null.
void split_name(char* name, char** user, char** host, char** tty);
// The 64-byte handshake record: host-order block to wire bytes and back.
// decode_param returns -1 for a protocol byte it does not know.
void encode_param(unsigned char* out, const param_block& param);
int decode_param(const unsigned char* in, param_block* param);
