// The local user's keyboard: translation of the edit keys and hand-off of
// keys to a waiting question, an open menu or a running command.
#pragma once

#include <cstdint>

struct user_record;

extern unsigned char* io_ptr;
extern int io_len;
// No keys pending (a fresh start).
void reset_keyboard();

// Keys wait at io_ptr for the question of the modal loop (io_len > 0).
bool keys_waiting();

void my_input(user_record* user, unsigned char* data, int n);
void lock_flags(std::uint32_t flags);
void unlock_flags();
