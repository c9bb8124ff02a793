// Translates the key strings of the user's terminal into those of the
// murmo terminal description, for a command run in the local window.
#include "client/screen/key_dialect.h"

#include <curses.h>
#include <term.h>

#include <algorithm>
#include <iterator>
#include <map>

// The murmo entry declares xterm's keys in normal cursor mode and no
// keypad-transmit string, so a key has one string for the command.
const key_record key_records[] = {
    {.cap = "kcuu1", .murmo = "\x1b[A", .dialects = {"\x1bOA"}},
    {.cap = "kcud1", .murmo = "\x1b[B", .dialects = {"\x1bOB"}},
    {.cap = "kcuf1", .murmo = "\x1b[C", .dialects = {"\x1bOC"}},
    {.cap = "kcub1", .murmo = "\x1b[D", .dialects = {"\x1bOD"}},
    {.cap = "khome", .murmo = "\x1b[H", .dialects = {"\x1bOH", "\x1b[1~", "\x1b[7~"}},
    {.cap = "kend", .murmo = "\x1b[F", .dialects = {"\x1bOF", "\x1b[4~", "\x1b[8~"}},
    {.cap = "kich1", .murmo = "\x1b[2~", .dialects = {}},
    {.cap = "kdch1", .murmo = "\x1b[3~", .dialects = {}},
    {.cap = "kpp", .murmo = "\x1b[5~", .dialects = {}},
    {.cap = "knp", .murmo = "\x1b[6~", .dialects = {}},
    {.cap = "kf1", .murmo = "\x1bOP", .dialects = {"\x1b[11~", "\x1b[[A"}},
    {.cap = "kf2", .murmo = "\x1bOQ", .dialects = {"\x1b[12~", "\x1b[[B"}},
    {.cap = "kf3", .murmo = "\x1bOR", .dialects = {"\x1b[13~", "\x1b[[C"}},
    {.cap = "kf4", .murmo = "\x1bOS", .dialects = {"\x1b[14~", "\x1b[[D"}},
    {.cap = "kf5", .murmo = "\x1b[15~", .dialects = {"\x1b[[E"}},
    {.cap = "kf6", .murmo = "\x1b[17~", .dialects = {}},
    {.cap = "kf7", .murmo = "\x1b[18~", .dialects = {}},
    {.cap = "kf8", .murmo = "\x1b[19~", .dialects = {}},
    {.cap = "kf9", .murmo = "\x1b[20~", .dialects = {}},
    {.cap = "kf10", .murmo = "\x1b[21~", .dialects = {}},
    {.cap = "kf11", .murmo = "\x1b[23~", .dialects = {}},
    {.cap = "kf12", .murmo = "\x1b[24~", .dialects = {}},
};
const int key_record_count = static_cast<int>(std::size(key_records));

namespace {

constexpr char ESC = '\x1b';

// Only escape sequences are keys here: a single byte (Backspace, say) is
// the same on every terminal that matters, or a character the user means.
bool is_key_string(const char* s)
{
    return s && s[0] == ESC && s[1] != '\0';
}

const char* terminal_key(const char* cap)
{
    if (!cur_term)
        return nullptr;
    const char* s = tigetstr(cap);
    return s == reinterpret_cast<const char*>(-1) ? nullptr : s;
}

}  // namespace

key_dialect_table build_key_dialect(user_key_lookup lookup)
{
    std::map<std::string, std::string> to_murmo;
    for (const key_record& k : key_records) {
        to_murmo[k.murmo] = k.murmo;
        for (const char* d : k.dialects)
            if (is_key_string(d))
                to_murmo[d] = k.murmo;
    }
    // The user's terminal knows best what its own strings mean.
    for (const key_record& k : key_records)
        if (const char* s = lookup ? lookup(k.cap) : nullptr; is_key_string(s))
            to_murmo[s] = k.murmo;

    key_dialect_table table;
    table.rules.assign(to_murmo.begin(), to_murmo.end());
    std::stable_sort(table.rules.begin(), table.rules.end(), [](const auto& a, const auto& b) {
        return a.first.size() > b.first.size();
    });
    return table;
}

std::string translate_key_dialect(const key_dialect_table& table, std::string_view keys)
{
    std::string out;
    out.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size();) {
        const std::pair<std::string, std::string>* rule = nullptr;
        if (keys[i] == ESC)
            for (const auto& r : table.rules)
                if (keys.substr(i).starts_with(r.first)) {
                    rule = &r;
                    break;
                }
        if (rule) {
            out += rule->second;
            i += rule->first.size();
        } else {
            out += keys[i++];
        }
    }
    return out;
}

unsigned char* keys_for_command(unsigned char* p, int* n)
{
    static const key_dialect_table table = build_key_dialect(terminal_key);
    static std::string out;
    out = translate_key_dialect(table, {reinterpret_cast<const char*>(p), static_cast<std::size_t>(*n)});
    *n = static_cast<int>(out.size());
    return reinterpret_cast<unsigned char*>(out.data());
}
