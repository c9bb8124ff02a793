// Keys on their way to a command run in the local window: whatever dialect
// the user's terminal speaks (xterm, vt220/screen/tmux, rxvt, the Linux
// console, or what its own terminal description says), a key reaches the
// command as the string the murmo terminal description declares for it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One key: its terminfo name, the string the murmo entry declares, and the
// strings other terminals send for it.
struct key_record {
    const char* cap;
    const char* murmo;
    const char* dialects[4];
};

// The keys translated, one record each.
extern const key_record key_records[];
extern const int key_record_count;

// What to look for and what to write instead, longest first.
struct key_dialect_table {
    std::vector<std::pair<std::string, std::string>> rules;
};

// Looks up a key string of the user's terminal by its terminfo name; null
// when the terminal has none.
using user_key_lookup = const char* (*)(const char* cap);

// The table from key_records, with the user's own key strings (when
// `lookup` is given) taking precedence over the dialects.
key_dialect_table build_key_dialect(user_key_lookup lookup);

// The bytes with every whole key sequence the table knows written as the
// murmo entry's string; everything else, a sequence cut short included,
// passes unchanged.
std::string translate_key_dialect(const key_dialect_table& table, std::string_view keys);

// For the command runner: translates *n keys at p with the table built at
// the first call (the user's terminal description is read if the display
// is open by then); returns the result, valid until the next call, and its
// length in *n.
unsigned char* keys_for_command(unsigned char* p, int* n);
