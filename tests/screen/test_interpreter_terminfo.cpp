// The murmo terminal description (as `infocmp -1 murmo` prints it) against
// the interpreter: every capability it declares does what terminfo says on
// a window that runs a command, and it declares nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/core/user.h"
#include "client/screen/cell.h"
#include "client/screen/interpreter.h"
#include "client/screen/region.h"
#include "client/screen/window.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"

namespace {

using rows_t = std::vector<std::string>;
using caps_t = std::map<std::string, std::string>;   // name -> value ("" for a flag)

// Undoes the escapes of a terminfo string value.
std::string unescape(const std::string& v)
{
    // Reads the value once, left to right. A caret takes the low five bits of the next character,
    // so ^[ (0x5b) gives 0x1b and ^? gives 0x7f. A backslash escape is decoded by the switch
    // below. A caret or backslash at the very end has no following character, so it is copied as
    // is.
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c == '^' && i + 1 < v.size()) {
            char n = v[++i];
            // The ternary picks DEL for ^?, which the 0x1f mask could not produce, since 0x3f &
            // 0x1f is 0x1f.
            out += n == '?' ? '\x7f' : static_cast<char>(n & 0x1f);
        } else if (c == '\\' && i + 1 < v.size()) {
            char n = v[++i];
            switch (n) {
            case 'E': case 'e': out += '\x1b'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 's': out += ' '; break;
            default:
                // Takes the digit after the backslash plus at most two more, so \177 gives 1*64 +
                // 7*8 + 7 = 127 and \0 alone gives 0.
                if (n >= '0' && n <= '7') {
                    int code = n - '0';
                    for (int k = 0; k < 2 && i + 1 < v.size() && v[i + 1] >= '0' && v[i + 1] <= '7'; ++k)
                        code = code * 8 + (v[++i] - '0');
                    // A code of 0 is stored as 0x80, so the result never carries a NUL byte for
                    // \0.
                    out += static_cast<char>(code == 0 ? 0x80 : code);
                } else {
                    out += n;
                }
            }
        } else {
            out += c;
        }
    }
    return out;
}

// Runs infocmp on the entry built into MURMO_TERMINFO_BUILD_DIR and keeps one map entry per
// capability line: strings unescaped, numbers with their leading '#', flags as "". Stderr is
// discarded, so a missing entry and a failed popen both give an empty map, which SetUp rejects.
caps_t read_entry()
{
    // MURMO_TERMINFO_BUILD_DIR is a string literal, joined to the rest at compile time, and
    // TERMINFO applies to the infocmp process alone.
    std::string cmd = "TERMINFO='" MURMO_TERMINFO_BUILD_DIR "' infocmp -1 murmo 2>/dev/null";
    caps_t caps;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return caps;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        // With -1 each capability sits alone on a line that starts with a tab.
        if (l.empty() || l[0] != '\t')
            continue;   // comments and the names
        // Drops the tab and everything from the last comma on, newline included, so "\tcols#80,\n"
        // becomes "cols#80".
        l = l.substr(1, l.find_last_of(',') - 1);
        std::size_t eq = l.find('=');
        std::size_t hash = l.find('#');
        // The '=' test comes first, so a string value holding a '#' still counts as a string.
        if (eq != std::string::npos)
            caps[l.substr(0, eq)] = unescape(l.substr(eq + 1));
        else if (hash != std::string::npos)
            caps[l.substr(0, hash)] = l.substr(hash);
        else
            caps[l] = "";
    }
    pclose(p);
    return caps;
}

// Expands the parameter forms the entry uses: %i, %p1%d, %p2%d, %%.
// Anything else is returned as "?" so that the check fails visibly.
std::string expand(const std::string& s, int p1, int p2)
{
    // Keeps only the last pushed parameter in place of a stack, which is enough for %pN%d pairs. A
    // value like "\E[%i%p1%d;%p2%dH" with 4 and 9 is traced as: %i makes them 5 and 10, and the
    // result is "\E[5;10H".
    std::string out;
    int params[2] = {p1, p2};
    int stack = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // A '%' at the very end reads as '\0' and falls through to the "?" return.
        char op = i + 1 < s.size() ? s[++i] : '\0';
        if (op == 'i') {
            ++params[0];
            ++params[1];
        } else if (op == 'p' && i + 1 < s.size() && (s[i + 1] == '1' || s[i + 1] == '2')) {
            // Only %p1 and %p2 get here; %p followed by anything else fails the condition and also
            // ends in "?".
            stack = params[s[++i] - '1'];
        } else if (op == 'd') {
            out += std::to_string(stack);
        } else if (op == '%') {
            out += '%';
        } else {
            return "?";
        }
    }
    return out;
}

// One capability to send, with its first and second parameters, both 0 unless given.
struct Step {
    const char* cap;
    int p1 = 0, p2 = 0;
};

// Each case is run on a fresh 5 x 10 window whose cursor starts at (2, 3). The expected rows, the
// cursor position, the style of the cell at (2, 3) and the cursor's visibility are then all
// compared. By default the cell style is plain and the cursor stays shown.
struct CapCase {
    const char* name;          // the capability checked
    std::vector<Step> steps;   // applied with the cursor at (2, 3)
    rows_t rows;
    int y, x;
    const char* text = "";     // written after the steps
    cell_style style = {};     // what the cell at (2, 3) is drawn in then
    bool cursor_shown = true;
};

cell_style bold_style()
{
    return {.attrs = STYLE_BOLD};
}

// FULL fills the 5 x 10 window exactly. X_AT_2_3 is FULL with 'X' written where the window's
// cursor starts.
const rows_t FULL = {"a123456789", "b123456789", "c123456789", "d123456789", "e123456789"};
const rows_t X_AT_2_3 = {"a123456789", "b123456789", "c12X456789", "d123456789", "e123456789"};

// The window of a command: raw, scrolling, VT100 line wrap, 5 x 10, full.
user_record* command_window()
{
    // Resets the screen to 24 x 80, then shrinks the peer's window to 5 x 10.
    fixture_reset(24, 80);
    user_record* u = fixture_peer("bob", 0);
    resize_win(u, 5, 10);
    u->flags = FLAG_RAW | FLAG_SCROLL;
    // The stream turns VT100 wrap on and writes the 50 characters of FULL, which fill the window
    // without scrolling. ESC [ 3 ; 4 H is one-based, so it leaves the cursor at row 2, column 3.
    std::string text = "\x1b[?7h";
    for (const std::string& r : FULL)
        text += r;
    text += "\x1b[3;4H";
    show_input(u, reinterpret_cast<const unsigned char*>(text.data()),
               static_cast<int>(text.size()));
    return u;
}

rows_t buffer_rows(const user_record* u)
{
    rows_t rows;
    for (int r = 0; r < u->window.rows; ++r)
        rows.push_back(buffer_row(u, r));
    return rows;
}

const std::vector<CapCase>& cap_cases()
{
    // Built once on first call. Worked examples: ht from column 3 stops at 8; cub 2 from column 3
    // gives 1. ich 2 pushes "3456789" two columns right, so "89" falls off the ten-column row. dl
    // 2 at row 2 removes the c and d rows and moves to column 0. setaf 1 expects fg 2, because the
    // style holds a colour one above its terminfo number, and op's expected style has fg 0 again.
    static const std::vector<CapCase> cases = {
        {"bel", {{"bel"}}, FULL, 2, 3},
        {"cr", {{"cr"}}, FULL, 2, 0},
        {"ht", {{"ht"}}, FULL, 2, 8},
        {"clear", {{"clear"}}, {"", "", "", "", ""}, 0, 0},
        {"ed", {{"ed"}}, {"a123456789", "b123456789", "c12", "", ""}, 2, 3},
        {"el", {{"el"}}, {"a123456789", "b123456789", "c12", "d123456789", "e123456789"}, 2, 3},
        {"cub", {{"cub", 2}}, FULL, 2, 1},
        {"cub1", {{"cub1"}}, FULL, 2, 2},
        {"cud", {{"cud", 2}}, FULL, 4, 3},
        {"cud1", {{"cud1"}}, FULL, 3, 3},
        {"cuf", {{"cuf", 4}}, FULL, 2, 7},
        {"cuf1", {{"cuf1"}}, FULL, 2, 4},
        {"cuu", {{"cuu", 2}}, FULL, 0, 3},
        {"cuu1", {{"cuu1"}}, FULL, 1, 3},
        {"cup", {{"cup", 4, 9}}, FULL, 4, 9},
        {"home", {{"home"}}, FULL, 0, 0},
        {"sc", {{"sc"}}, FULL, 2, 3},
        {"rc", {{"sc"}, {"home"}, {"rc"}}, FULL, 2, 3},
        {"ind", {{"cup", 4, 3}, {"ind"}},
         {"b123456789", "c123456789", "d123456789", "e123456789", ""}, 4, 3},
        {"ri", {{"home"}, {"ri"}},
         {"", "a123456789", "b123456789", "c123456789", "d123456789"}, 0, 0},
        {"dch", {{"dch", 2}}, {"a123456789", "b123456789", "c1256789", "d123456789", "e123456789"}, 2, 3},
        {"dch1", {{"dch1"}}, {"a123456789", "b123456789", "c12456789", "d123456789", "e123456789"}, 2, 3},
        {"ich", {{"ich", 2}}, {"a123456789", "b123456789", "c12  34567", "d123456789", "e123456789"}, 2, 3},
        {"ich1", {{"ich1"}}, {"a123456789", "b123456789", "c12 345678", "d123456789", "e123456789"}, 2, 3},
        {"dl", {{"dl", 2}}, {"a123456789", "b123456789", "e123456789", "", ""}, 2, 0},
        {"dl1", {{"dl1"}}, {"a123456789", "b123456789", "d123456789", "e123456789", ""}, 2, 0},
        {"il", {{"il", 2}}, {"a123456789", "b123456789", "", "", "c123456789"}, 2, 0},
        {"il1", {{"il1"}}, {"a123456789", "b123456789", "", "c123456789", "d123456789"}, 2, 0},
        // The scroll region: the cursor goes home; a line feed at its
        // bottom scrolls it alone.
        {"csr", {{"csr", 1, 3}, {"cup", 3, 3}, {"ind"}},
         {"a123456789", "c123456789", "d123456789", "", "e123456789"}, 3, 3},
        {"smcup", {{"smcup"}}, {"", "", "", "", ""}, 2, 3},
        // Back on the main screen with the cursor and the pen of before.
        {"rmcup", {{"smcup"}, {"cup", 0, 0}, {"bold"}, {"rmcup"}}, X_AT_2_3, 2, 4, "X"},
        {"civis", {{"civis"}}, FULL, 2, 3, "", {}, false},
        {"cnorm", {{"civis"}, {"cnorm"}}, FULL, 2, 3, "", {}, true},
        // Attributes and colours: the next character is drawn in them.
        {"bold", {{"bold"}}, X_AT_2_3, 2, 4, "X", bold_style()},
        {"rev", {{"rev"}}, X_AT_2_3, 2, 4, "X", {.attrs = STYLE_REVERSE}},
        {"smul", {{"smul"}}, X_AT_2_3, 2, 4, "X", {.attrs = STYLE_UNDERLINE}},
        {"rmul", {{"smul"}, {"bold"}, {"rmul"}}, X_AT_2_3, 2, 4, "X", bold_style()},
        {"sgr0", {{"bold"}, {"rev"}, {"setaf", 1}, {"sgr0"}}, X_AT_2_3, 2, 4, "X"},
        {"setaf", {{"setaf", 1}}, X_AT_2_3, 2, 4, "X", {.fg = 1 + 1}},
        {"setab", {{"setab", 4}, {"setaf", 7}}, X_AT_2_3, 2, 4, "X", {.fg = 1 + 7, .bg = 1 + 4}},
        {"op", {{"setaf", 1}, {"setab", 2}, {"bold"}, {"op"}}, X_AT_2_3, 2, 4, "X", bold_style()},
    };
    return cases;
}

// Flags and numbers, checked by the wrap test and ht below.
const std::set<std::string> OTHER_CAPS = {"am", "xenl", "cols", "lines", "it", "colors", "pairs"};

// The entry is read anew for each test. An ASSERT failing in SetUp ends that test before its body
// runs.
class TerminalDescription : public ::testing::Test {
protected:
    void SetUp() override
    {
        caps = read_entry();
        ASSERT_FALSE(caps.empty()) << "infocmp -1 murmo found no entry in " MURMO_TERMINFO_BUILD_DIR;
    }
    caps_t caps;
};

TEST_F(TerminalDescription, DeclaresExactlyWhatIsChecked)
{
    // The checked set starts from the flags and numbers that the two other tests cover.
    std::set<std::string> declared, checked(OTHER_CAPS);
    // Names starting with 'k' are left out, so key strings need no case. Any other capability
    // without a case, or any case without a declaration, makes the sets differ.
    for (const auto& [name, value] : caps)
        if (name[0] != 'k')   // keys: what the user's terminal sends
            declared.insert(name);
    for (const CapCase& c : cap_cases())
        checked.insert(c.name);
    EXPECT_EQ(declared, checked);
    // read_entry keeps the '#' of a number, hence "#80" rather than "80".
    EXPECT_EQ(caps["cols"], "#80");
    EXPECT_EQ(caps["lines"], "#24");
    EXPECT_EQ(caps["it"], "#8");
    EXPECT_EQ(caps["colors"], "#8");
    EXPECT_EQ(caps["pairs"], "#64");
}

TEST_F(TerminalDescription, EveryCapabilityDoesWhatItSays)
{
    // command_window resets the fixture each time, so no case sees the state left by the one
    // before.
    for (const CapCase& c : cap_cases()) {
        SCOPED_TRACE(c.name);
        user_record* u = command_window();
        std::string bytes;
        for (const Step& s : c.steps) {
            // The ASSERT stops the whole test at the first undeclared capability, not just the
            // current case.
            ASSERT_TRUE(caps.count(s.cap)) << s.cap << " is not declared";
            // The stored value is already unescaped, so only the parameters are left to expand.
            bytes += expand(caps[s.cap], s.p1, s.p2);
        }
        bytes += c.text;
        show_input(u, reinterpret_cast<const unsigned char*>(bytes.data()),
                   static_cast<int>(bytes.size()));
        EXPECT_EQ(buffer_rows(u), c.rows);
        EXPECT_EQ(u->window.y, c.y);
        EXPECT_EQ(u->window.x, c.x);
        // Compares the buffer's style at (2, 3) with the expected one, then the recording
        // display's bits with the buffer's. Together with the row texts below, this makes the
        // drawn screen agree with the buffer.
        EXPECT_TRUE(style_of(u->window.lines[2][3]) == c.style);
        EXPECT_EQ(recorder().style_at(u, 2, 3), style_bits_of(u->window.lines[2][3]));
        EXPECT_EQ(recorder().windows[u].cursor_shown, c.cursor_shown);
        for (int r = 0; r < u->window.rows; ++r)
            EXPECT_EQ(recorder().row_text(u, r), buffer_row(u, r)) << "row " << r;
    }
}

// am with xenl: after the last column the cursor waits there; the next
// character starts the next line; the bottom-right corner does not scroll.
TEST_F(TerminalDescription, MarginsAreAutomaticWithTheNewlineGlitch)
{
    ASSERT_TRUE(caps.count("am"));
    ASSERT_TRUE(caps.count("xenl"));
    user_record* u = command_window();
    // Ten characters fill row 0 exactly. The expected position (0, 9) shows the cursor waiting on
    // the last column instead of wrapping.
    std::string bytes = expand(caps["clear"], 0, 0) + "0123456789";
    show_input(u, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<int>(bytes.size()));
    EXPECT_EQ(u->window.y, 0);
    EXPECT_EQ(u->window.x, 9);
    // The 'x' lands at (1, 0), which shows the pending wrap took effect. cup then moves to the
    // bottom row, where ten characters fill it and leave the cursor at (4, 9) with nothing
    // scrolled, so row 0 keeps "0123456789".
    bytes = "x" + expand(caps["cup"], 4, 0) + "ABCDEFGHIJ";
    show_input(u, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<int>(bytes.size()));
    EXPECT_EQ(buffer_rows(u), (rows_t{"0123456789", "x", "", "", "ABCDEFGHIJ"}));
    EXPECT_EQ(u->window.y, 4);
    EXPECT_EQ(u->window.x, 9);
}

}  // namespace
