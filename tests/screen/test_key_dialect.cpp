// Keys for a command in the local window: every dialect's string for a key
// becomes the murmo entry's, and nothing else changes.
#include <gtest/gtest.h>

#include <curses.h>
#include <term.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/screen/key_dialect.h"

namespace {

struct dialect_case {
    const char* dialect;
    const char* sent;
    const char* expected;
};

// What the murmo entry declares.
constexpr const char* HOME = "\x1b[H";
constexpr const char* END = "\x1b[F";
constexpr const char* F1 = "\x1bOP";
constexpr const char* F2 = "\x1bOQ";
constexpr const char* F3 = "\x1bOR";
constexpr const char* F4 = "\x1bOS";
constexpr const char* PAGE_UP = "\x1b[5~";
constexpr const char* UP = "\x1b[A";
constexpr const char* LEFT = "\x1b[D";
constexpr const char* DELETE = "\x1b[3~";

const dialect_case cases[] = {
    {"xterm", "\x1b[H", HOME},
    {"xterm", "\x1b[F", END},
    {"xterm application", "\x1bOH", HOME},
    {"xterm application", "\x1bOF", END},
    {"xterm", "\x1bOP", F1},
    {"xterm", "\x1bOS", F4},
    {"xterm", "\x1b[A", UP},
    {"xterm application", "\x1bOA", UP},
    {"xterm application", "\x1bOD", LEFT},
    {"vt220/screen/tmux", "\x1b[1~", HOME},
    {"vt220/screen/tmux", "\x1b[4~", END},
    {"rxvt", "\x1b[7~", HOME},
    {"rxvt", "\x1b[8~", END},
    {"rxvt", "\x1b[11~", F1},
    {"rxvt", "\x1b[12~", F2},
    {"rxvt", "\x1b[13~", F3},
    {"rxvt", "\x1b[14~", F4},
    {"linux", "\x1b[[A", F1},
    {"linux", "\x1b[[B", F2},
    {"linux", "\x1b[[C", F3},
    {"linux", "\x1b[[D", F4},
    {"linux", "\x1b[[E", "\x1b[15~"},
    {"all", "\x1b[5~", PAGE_UP},
    {"all", "\x1b[3~", DELETE},
};

TEST(KeyDialect, EveryDialectsKeyBecomesTheEntrysString)
{
    key_dialect_table table = build_key_dialect(nullptr);
    for (const dialect_case& c : cases) {
        SCOPED_TRACE(std::string(c.dialect) + " " + (c.sent + 1));
        EXPECT_EQ(translate_key_dialect(table, c.sent), c.expected);
        // Among text, and twice in a row.
        std::string around = std::string("a") + c.sent + c.sent + "b";
        EXPECT_EQ(translate_key_dialect(table, around), std::string("a") + c.expected + c.expected + "b");
    }
}

TEST(KeyDialect, WhatIsNotAWholeKnownKeyPassesUnchanged)
{
    key_dialect_table table = build_key_dialect(nullptr);
    const char* untouched[] = {
        "plain text\r",
        "\x1b",             // the Escape key alone
        "\x1b[",            // cut short
        "\x1b[1",
        "\x1b[[",
        "\x1bO",
        "\x1b[1;5H",        // Ctrl-Home: the entry declares none
        "\x1b[200~",        // a paste marker, not Insert
        "\x1b[15;2~",       // Shift-F5, not F5
        "\x1b[99~",
        "\x1bx",            // Alt-x
        "\x7f\x08\x03",
    };
    for (const char* s : untouched) {
        SCOPED_TRACE(s + (s[0] == '\x1b'));
        EXPECT_EQ(translate_key_dialect(table, s), s);
    }
    // A key cut short after a whole one: the whole one is translated.
    EXPECT_EQ(translate_key_dialect(table, "\x1b[1~\x1b[1"), std::string(HOME) + "\x1b[1");
    // Alt with a key: Escape, then the key.
    EXPECT_EQ(translate_key_dialect(table, "\x1b\x1b[7~"), std::string("\x1b") + HOME);
    // NUL bytes are keys too (Ctrl-Space).
    EXPECT_EQ(translate_key_dialect(table, std::string("\0\x1b[4~", 5)), std::string("\0", 1) + END);
}

// A terminal whose own strings clash with a dialect's: its description wins.
const char* odd_terminal(const char* cap)
{
    if (!std::strcmp(cap, "kend"))
        return "\x1b[1~";   // where vt220 has Home
    if (!std::strcmp(cap, "kf1"))
        return "\x1b[M";    // SCO's F1
    if (!std::strcmp(cap, "kbs"))
        return "\x08";
    if (!std::strcmp(cap, "khome"))
        return "h";          // not an escape sequence: never a key here
    return nullptr;
}

TEST(KeyDialect, TheUsersTerminalDescriptionComesFirst)
{
    key_dialect_table table = build_key_dialect(odd_terminal);
    EXPECT_EQ(translate_key_dialect(table, "\x1b[1~"), END);
    EXPECT_EQ(translate_key_dialect(table, "\x1b[M"), F1);
    EXPECT_EQ(translate_key_dialect(table, "\x1b[7~h\x08"), std::string(HOME) + "h\x08");
}

// The table's strings are those the murmo entry of the build declares.
TEST(KeyDialect, TheTableMatchesTheMurmoEntry)
{
    setenv("TERMINFO", MURMO_TERMINFO_BUILD_DIR, 1);
    int err = 0;
    ASSERT_EQ(setupterm("murmo", -1, &err), OK);
    for (int i = 0; i < key_record_count; ++i) {
        const key_record& k = key_records[i];
        const char* declared = tigetstr(k.cap);
        ASSERT_NE(declared, reinterpret_cast<const char*>(-1)) << k.cap;
        ASSERT_NE(declared, nullptr) << k.cap << " is not declared";
        EXPECT_STREQ(declared, k.murmo) << k.cap;
    }
    // In keypad-transmit mode the keys would send other strings than these.
    const char* smkx = tigetstr("smkx");
    EXPECT_TRUE(smkx == nullptr || smkx == reinterpret_cast<const char*>(-1));
    del_curterm(cur_term);
}

}  // namespace
