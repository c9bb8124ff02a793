// Text for a plain talk peer from a command's output: escape and control
// sequences go, CR LF is one line end, talk's edit characters stay, and a
// sequence cut anywhere between two writes changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "client/peer/plain_text.h"

namespace {

using namespace std::string_literals;

// These two bytes pass through unchanged, and kill (0x15) is also what a carriage return before
// text becomes, clearing talk's line.
constexpr plain_text_edits EDITS = {.kill = 0x15, .word = 0x17};

struct strip_case {
    const char* what;
    std::string in;
    std::string out;
};

// Every input ends in plain text with no carriage return pending, which the first test checks; the
// second test cuts each input at every position.
const strip_case cases[] = {
    {"ls output", "bin\r\nboot\r\n", "bin\nboot\n"},
    {"CR before text: talk's line is cleared", "50%\r60%\r\x1b[K$ ", "50%\x15""60%\x15$ "},
    {"CR before a sequence waits for the text", "a\r\x1b[Kb\r\x1b[2K\r\n", "a\x15""b\n"},
    {"erase to end of line", "a\x1b[Kb", "ab"},
    {"bracketed paste on and off", "\x1b[?2004h# ls\r\n\x1b[?2004l", "# ls\n"},
    {"paste markers", "\x1b[200~x\x1b[201~", "x"},
    {"colours", "\x1b[01;34mbin\x1b[0m \x1b[38;5;208mo\x1b[m", "bin o"},
    {"cursor address", "\x1b[12;40Hx", "x"},
    {"title, ended by BEL", "\x1b]0;user@host: ~\x07$ ", "$ "},
    {"title, ended by ST", "\x1b]2;t\x1b\\$ ", "$ "},
    {"title cut short by a new sequence", "\x1b]2;t\x1b[Kx", "x"},
    {"DCS", "\x1bP+q544e\x1b\\x", "x"},
    {"APC, PM, SOS", "\x1b_a\x1b\\\x1b^b\x1b\\\x1bXc\x1b\\x", "x"},
    {"charset selection", "\x1b(Bx\x1b)0y", "xy"},
    {"ESC x", "\x1b""7a\x1b""8\x1bMb\x1b=\x1b>c\x1b""c", "abc"},
    {"ESC # 8", "\x1b#8x", "x"},
    {"single shift takes one byte", "\x1bOPx\x1bNay", "xy"},
    {"BEL and other controls", "\x07""a\x01\x0c\x0e\x0f\x00""b"s, "ab"},
    {"tab, backspace, DEL", "a\tb\b \b\x7f", "a\tb\b \b\x7f"},
    {"kill and word erase", "ab\x15""cd\x17", "ab\x15""cd\x17"},
    {"UTF-8", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
    {"UTF-8 ends a lone ESC", "\x1b\xc3\xa9", "\xc3\xa9"},
    {"line feed inside a sequence acts", "\x1b[1\n;2Hx", "\nx"},
    {"CAN and SUB cancel", "\x1b[12\x18x\x1b]0;t\x1ay", "xy"},
    {"DEL inside a sequence is ignored", "\x1b[1\x7f""Ax", "x"},
    {"ESC ESC", "\x1b\x1b[Kx", "x"},
};

std::string filter(plain_text_state* st, const std::string& in)
{
    // Every case's output is no longer than its input ("\r" maps one for one to 0x15), and the
    // extra byte keeps the buffer nonempty for empty input; the string is then cut to the count
    // returned.
    std::string out(in.size() + 1, '\0');
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    int n = filter_plain_text(st, EDITS, p, static_cast<int>(in.size()),
                              reinterpret_cast<unsigned char*>(out.data()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST(PlainText, StripsSequencesAndKeepsText)
{
    for (const strip_case& c : cases) {
        SCOPED_TRACE(c.what);
        plain_text_state st;
        EXPECT_EQ(filter(&st, c.in), c.out);
        // A state left inside a sequence or holding a carriage return would change how the next
        // write's first bytes are read.
        EXPECT_EQ(st.mode, plain_text_mode::text) << "the next write would lose text";
        EXPECT_FALSE(st.after_cr);
    }
}

TEST(PlainText, CutAtEveryByteAcrossTwoWritesGivesTheSameText)
{
    for (const strip_case& c : cases) {
        // Cuts run from 0 to the full length, so an empty first or second write is included, and
        // one state carries across the two writes.
        for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
            SCOPED_TRACE(std::string(c.what) + ", cut at " + std::to_string(cut));
            plain_text_state st;
            std::string out = filter(&st, c.in.substr(0, cut));
            out += filter(&st, c.in.substr(cut));
            EXPECT_EQ(out, c.out);
        }
    }
}

// An open sequence swallows what follows until it ends; a carriage return
// at the end of one write waits for the next.
TEST(PlainText, WhatIsOpenAtTheEndOfAWriteWaits)
{
    plain_text_state st;
    // The open title swallows " goes on" in the next write; BEL closes it, 'z' passes, and the
    // trailing "\r" is held until 'y' shows text follows, then comes out as kill before 'y'.
    EXPECT_EQ(filter(&st, "a\x1b]0;long title"), "a");
    EXPECT_EQ(filter(&st, " goes on"), "");
    EXPECT_EQ(filter(&st, "\x07z\r"), "z");
    EXPECT_EQ(filter(&st, "y"), "\x15y");
    // Without a kill character a carriage return is dropped.
    plain_text_state none;
    // With kill 0, the lone "\r" yields nothing and CR LF still becomes one line feed.
    std::string out(8, '\0');
    int n = filter_plain_text(&none, {.kill = 0, .word = 0x17},
                              reinterpret_cast<const unsigned char*>("a\rb\r\n"), 5,
                              reinterpret_cast<unsigned char*>(out.data()));
    EXPECT_EQ(out.substr(0, static_cast<std::size_t>(n)), "ab\n");
}

}  // namespace
