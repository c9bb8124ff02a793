// Inviting, ringing and the first exchange on a new peer stream.
#pragma once

#include <ctime>

struct user_record;

constexpr unsigned char RUB_MARK = 0xFE;      // our erase character; marks our kind
constexpr unsigned char PROTO_LEGACY = 20;
constexpr unsigned char PROTO_CURRENT = 27;
constexpr int VERSION_MAJOR = 3;
constexpr int VERSION_MINOR = 0;
constexpr int RING_INTERVAL = 30;             // seconds between re-rings / renewals

extern std::time_t last_auto;

void invite(const char* name, int announce);
int ring_user(user_record* user);
void house_clean();
void contact_user(int fd);
void connect_user(int fd);
void murmo_user(int fd);
