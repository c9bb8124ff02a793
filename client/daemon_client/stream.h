// Peer streams: listening sockets for invited users, outgoing connections,
// the auto-invite port, and host name lookups.
#pragma once

#include <netinet/in.h>

#include <cstdint>

struct user_record;

extern int auto_fd;
extern sockaddr_in auto_addr;
// Id of the auto-invitation at each local daemon generation (index 1..5).
extern std::uint32_t auto_ids[6];
// Seconds read_autoport waits for a caller's notice before giving up on it.
extern int autoport_read_timeout;

int newsock(user_record* user);
int connect_to(user_record* user);
// Every keystroke goes out at once on a peer stream: no Nagle delay.
void set_interactive(int fd);
void init_autoport();
void read_autoport(int fd);
int send_auto(int type);
void kill_auto();

// Network byte order; 0xffffffff on failure.
std::uint32_t get_host_addr(const char* name);
const char* host_name(std::uint32_t address);
