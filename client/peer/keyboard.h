// The local user's keyboard: translation of the edit keys and hand-off of
// keys to an open box (a question among them) or a running command.
#pragma once

#include <cstdint>

struct user_record;

extern unsigned char* io_ptr;
extern int io_len;
// No keys pending (a fresh start).
void reset_keyboard();

// Takes the bytes of one read of the keyboard. An unfinished key sequence
// or a lone Escape at their end is held until the next read completes it,
// or for timing.key_hold_ms: then a lone Escape is the Escape key and an
// unfinished sequence is dropped.
void my_input(user_record* user, unsigned char* data, int n);
void lock_flags(std::uint32_t flags);
void unlock_flags();
