// The start-up file.
#include "client/menus/murmorc.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "client/core/error.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/peer/identity.h"
#include "client/screen/window.h"
#include "daemon_client/fake_daemon.h"
#include "support/client_fixture.h"

namespace {

class murmorc : public ::testing::Test {
protected:
    std::string dir;
    std::string saved_home;

    void SetUp() override
    {
        // Host names are looked up; keep that off the real network.
        if (!enter_private_netns())
            GTEST_SKIP() << "cannot make a network namespace";
        fixture_reset();
        display_kind = DISPLAY_NONE;   // reports go to stderr
        // mkdtemp rewrites the six X's in place, so the template has to be a writable array rather
        // than a string literal.
        char tmpl[] = "/tmp/murmorc_test.XXXXXX";
        dir = mkdtemp(tmpl);
        // Both variables are cleared so the start-up file search begins with only HOME set, and
        // HOME points at dir/home, which does not exist until a test creates it.
        unsetenv("MURMO_HOME");
        unsetenv("XDG_CONFIG_HOME");
        if (const char* h = getenv("HOME"))
            saved_home = h;
        // HOME is pointed into the temporary directory so the fallback locations
        // ~/.config/murmo/murmorc and ~/.murmorc resolve there, as the search order test relies
        // on.
        setenv("HOME", (dir + "/home").c_str(), 1);
    }

    void TearDown() override
    {
        unsetenv("MURMO_HOME");
        unsetenv("XDG_CONFIG_HOME");
        setenv("HOME", saved_home.c_str(), 1);
        // The directory is removed through the shell with its name in single quotes; the name
        // comes from the fixed template and has no quotes.
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
        reset_client();
    }

    // Writes the text byte for byte, so "\r\n" reaches the reader unchanged. The temporary stream
    // is flushed and closed at the end of the statement, before the path is handed to the reader.
    std::string write_rc(const std::string& text)
    {
        std::string path = dir + "/murmorc";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Reads `text` as the start-up file; returns what was reported.
    std::string read_text(const std::string& text)
    {
        // Display is DISPLAY_NONE, so everything read_rc_file reports lands in the captured
        // stderr.
        std::string path = write_rc(text);
        ::testing::internal::CaptureStderr();
        read_rc_file(path.c_str());
        return ::testing::internal::GetCapturedStderr();
    }

    std::string syntax_error(int line, const std::string& why) const
    {
        return dir + "/murmorc: syntax error at line " + std::to_string(line) + ": " + why +
               ": (no system error)\n";
    }
};

}  // namespace

// set_rc_flag returns 0 and changes def_flags only for a known name with a value of exactly on,
// off, true or false. It returns -1 and leaves def_flags as it was otherwise. Names are matched
// case by case: "XWindows" and "Xwin" are accepted but "XWIN" is not. "ON" and a trailing "\r"
// make the value fail.
TEST_F(murmorc, set_rc_flag_names_and_values)
{
    // before is the def_flags each case starts from, rc the expected return and after the expected
    // def_flags.
    struct case_ {
        const char* name;
        const char* value;
        std::uint32_t before;
        int rc;
        std::uint32_t after;
    } cases[] = {
        {"scroll", "on", 0, 0, FLAG_SCROLL},
        {"sc", "true", 0, 0, FLAG_SCROLL},
        {"word-wrap", "off", FLAG_WRAP | FLAG_XWIN, 0, FLAG_XWIN},
        {"x", "off", FLAG_XWIN, 0, 0},
        {"XWindows", "on", 0, 0, FLAG_XWIN},
        {"Xwin", "on", 0, 0, FLAG_XWIN},
        {"XWIN", "on", 0, -1, 0},
        {"ai", "on", 0, 0, FLAG_IMPORT},
        {"av", "on", 0, 0, FLAG_INVITE},
        {"autorering", "false", FLAG_RING | FLAG_SCROLL, 0, FLAG_SCROLL},
        {"as", "on", 0, 0, FLAG_ASIDES},
        {"scroll", "yes", 0, -1, 0},
        {"scroll", "ON", 0, -1, 0},
        {"foo", "on", FLAG_XWIN, -1, FLAG_XWIN},
        {"raw", "on", 0, -1, 0},
        {"scroll", "on\r", 0, -1, 0},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        def_flags = c.before;
        EXPECT_EQ(set_rc_flag(c.name, c.value), c.rc);
        EXPECT_EQ(def_flags, c.after);
    }
}

TEST_F(murmorc, files_and_their_first_bad_line)
{
    const std::string long_head = "set scroll on" + std::string(5119 - 13, ' ');
    struct case_ {
        const char* what;
        std::string text;
        std::uint32_t flags;   // def_flags afterwards, from FLAG_XWIN | FLAG_WRAP
        int bad_line;          // 0: no report
        const char* why = "";  // the reason, naming the word at fault
    } cases[] = {
        {"all good", "set scroll on\nturn word-wrap off\nset x off\n", FLAG_SCROLL, 0},
        {"comments and blank lines",
         "# set ring on\n\n   \t#set ring on\n  #\nset ring on", FLAG_XWIN | FLAG_WRAP | FLAG_RING, 0},
        {"third line bad", "set scroll on\n\nset foo on\nset ring on\n",
         FLAG_XWIN | FLAG_WRAP | FLAG_SCROLL, 3, "unknown option 'foo'"},
        {"capital command", "set ring on\nSet scroll on\n", FLAG_XWIN | FLAG_WRAP | FLAG_RING, 2,
         "unknown command 'Set'"},
        {"no value", "set scroll\n", FLAG_XWIN | FLAG_WRAP, 1, "no value after 'scroll'"},
        {"no name", "turn\n", FLAG_XWIN | FLAG_WRAP, 1, "no option name after 'turn'"},
        {"bad value", "set scroll yes\n", FLAG_XWIN | FLAG_WRAP, 1,
         "'yes' is not on, off, true or false"},
        {"all-capital name", "set XWIN off\n", FLAG_XWIN | FLAG_WRAP, 1, "unknown option 'XWIN'"},
        {"carriage return", "set scroll on\r\nset ring on\r\n", FLAG_XWIN | FLAG_WRAP, 1,
         "'on\r' is not on, off, true or false"},
        {"extra word ignored", "set scroll on please\n", FLAG_XWIN | FLAG_WRAP | FLAG_SCROLL, 0},
        {"readdress short", "readdress 1.2.3.4 5.6.7.8\nset ring on\n", FLAG_XWIN | FLAG_WRAP, 1,
         "'readdress' needs three words: from, to, on"},
        {"unknown command", "ring on\n", FLAG_XWIN | FLAG_WRAP, 1, "unknown command 'ring'"},
        {"over-long line read in parts", long_head + "bogus\nset ring on\n",
         FLAG_XWIN | FLAG_WRAP | FLAG_SCROLL, 2, "unknown command 'bogus'"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        def_flags = FLAG_XWIN | FLAG_WRAP;
        std::string out = read_text(c.text);
        EXPECT_EQ(def_flags, c.flags);
        // A good file prints nothing at all; a bad one prints '\a' and a single syntax error
        // naming the first bad line.
        EXPECT_EQ(out, c.bad_line ? "\a" + syntax_error(c.bad_line, c.why) : "");
        // murmorc_problem keeps the same text without the ": (no system error)" suffix, and is
        // null after a good file.
        if (c.bad_line)
            EXPECT_EQ(std::string(murmorc_problem()) + ": (no system error)\n",
                      syntax_error(c.bad_line, c.why));
        else
            EXPECT_EQ(murmorc_problem(), nullptr);
    }
}

// private-only is a switch of its own, beside the flags, set by its
// every name and left alone by a line in error.
TEST_F(murmorc, private_only_refuses_clear_streams)
{
    struct case_ {
        const char* text;
        bool before, after;
        int bad_line;
    } cases[] = {
        {"set private-only on\n", false, true, 0},
        {"turn privateonly true\n", false, true, 0},
        {"set private on\n", false, true, 0},
        {"set po off\n", true, false, 0},
        {"set private-only yes\n", false, false, 1},
        {"set Private on\n", false, false, 1},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.text);
        // def_flags is fixed at FLAG_XWIN so the check below shows that private-only lines never
        // touch the flags.
        require_private = c.before;
        def_flags = FLAG_XWIN;
        std::string out = read_text(c.text);
        EXPECT_EQ(require_private, c.after);
        EXPECT_EQ(def_flags, FLAG_XWIN);
        // Only whether something was reported is checked; require_private stays at its starting
        // value for the bad lines.
        EXPECT_EQ(out.empty(), c.bad_line == 0) << out;
    }
}

// The Escape delay takes milliseconds, not on or off.
TEST_F(murmorc, escape_delay_takes_milliseconds)
{
    struct case_ {
        const char* text;
        int hold_ms;         // timing.key_hold_ms afterwards, from 200
        const char* why;     // "" when the line is good
    } cases[] = {
        {"set escape-delay 50\n", 50, ""},
        {"turn escdelay 0\n", 0, ""},
        {"set esc-delay 5000\n", 5000, ""},
        {"set escape-delay 5001\n", 200, "'5001' is not a number from 0 to 5000"},
        {"set escape-delay on\n", 200, "'on' is not a number from 0 to 5000"},
        {"set escape-delay -1\n", 200, "'-1' is not a number from 0 to 5000"},
        {"set escape-delay 1e3\n", 200, "'1e3' is not a number from 0 to 5000"},
        {"set escape-delay\n", 200, "no value after 'escape-delay'"},
        {"set scroll 100\n", 200, "'100' is not on, off, true or false"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from 200 makes a rejected value visible: the hold stays 200. Accepted values
        // run from 0 to 5000 inclusive, and "1e3", "-1" and "on" are all refused.
        timing.key_hold_ms = 200;
        std::string out = read_text(c.text);
        EXPECT_EQ(timing.key_hold_ms, c.hold_ms);
        // A non-empty reason means a line-1 syntax error is expected; an empty one means silence.
        EXPECT_EQ(out, *c.why ? "\a" + syntax_error(1, c.why) : "");
    }
}

TEST_F(murmorc, readdress_lines_add_rules)
{
    me->host_addr = htonl(0x0a010203);   // 10.1.2.3
    std::string out = read_text(
        "readdress 10.1.2.3 192.0.2.9 0.0.0.0 ignored\n"
        "readdress 10.1.2.3 no-such-host.invalid 0.0.0.0\n"
        "set scroll on\n");
    EXPECT_EQ(out, "\aUnknown host: 'no-such-host.invalid': (no system error)\n");
    ASSERT_NE(readdress_list, nullptr);
    EXPECT_EQ(readdress_list->next, nullptr);
    EXPECT_EQ(readdress_list->new_addr, htonl(0xc0000209));
    EXPECT_TRUE(def_flags & FLAG_SCROLL);
}

TEST_F(murmorc, read_murmorc_finds_the_file_and_updates_unlocked_users)
{
    write_rc("set scroll on\nset xwin off\n");
    // MURMO_HOME names the directory holding the murmorc that write_rc placed in dir.
    setenv("MURMO_HOME", dir.c_str(), 1);
    user_record* bob = fixture_peer("bob");
    user_record* carol = fixture_peer("carol");
    // carol is locked, so her flags must come through untouched while me and bob receive the new
    // def_flags: FLAG_XWIN turned off and FLAG_SCROLL turned on gives FLAG_SCROLL.
    carol->flags = FLAG_LOCKED | FLAG_RAW;
    def_flags = FLAG_XWIN;
    ::testing::internal::CaptureStderr();
    read_murmorc();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(def_flags, FLAG_SCROLL);
    EXPECT_EQ(me->flags, FLAG_SCROLL);
    EXPECT_EQ(bob->flags, FLAG_SCROLL);
    EXPECT_EQ(carol->flags, FLAG_LOCKED | FLAG_RAW);
}

// None of these cases finds a file, yet me->flags still ends up equal to def_flags, even when the
// path is refused as too long.
TEST_F(murmorc, read_murmorc_without_a_file)
{
    struct case_ {
        const char* what;
        std::string home;    // "" : unset
        std::string report;
    } cases[] = {
        {"no MURMO_HOME", "", ""},
        {"no file there", dir, ""},
        {"MURMO_HOME too long", std::string(250, 'd'),
         "\aread_murmorc: start-up file path too long: (no system error)\n"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.home.empty())
            unsetenv("MURMO_HOME");
        else
            setenv("MURMO_HOME", c.home.c_str(), 1);
        def_flags = FLAG_RING;
        // Clearing me->flags first shows that read_murmorc copied FLAG_RING from def_flags in
        // every case.
        me->flags = 0;
        ::testing::internal::CaptureStderr();
        read_murmorc();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.report);
        EXPECT_EQ(me->flags, FLAG_RING);
    }
}

// Each candidate file sets a flag of its own; the case says which files
// exist and which variables are set, and which file must be the one read.
TEST_F(murmorc, search_order_of_the_start_up_file)
{
    struct candidate {
        const char* path;   // below dir
        std::uint32_t flag;
    };
    const candidate files[] = {
        {"/mh/murmorc", FLAG_SCROLL},               // MURMO_HOME=dir/mh
        {"/xdg/murmo/murmorc", FLAG_WRAP},          // XDG_CONFIG_HOME=dir/xdg
        {"/home/.config/murmo/murmorc", FLAG_RING}, // HOME=dir/home
        {"/home/.murmorc", FLAG_IMPORT},
    };
    // names[i] is the option written into files[i], so reading that file sets exactly
    // files[i].flag.
    const char* names[] = {"scroll", "wrap", "ring", "import"};
    struct case_ {
        const char* what;
        bool murmo_home;
        const char* xdg;          // null: unset; relative values are ignored
        // For example, 0xe means every file but the MURMO_HOME one exists. With MURMO_HOME set,
        // nothing is read then. 0xc with an absolute XDG_CONFIG_HOME whose file is missing skips
        // ~/.config and falls through to ~/.murmorc.
        unsigned present;         // bit i: files[i] exists
        std::uint32_t read;       // the flag of the file read, 0: none
    } cases[] = {
        {"MURMO_HOME wins", true, "/xdg", 0xf, FLAG_SCROLL},
        {"MURMO_HOME without a file: nothing", true, "/xdg", 0xe, 0},
        {"XDG_CONFIG_HOME", false, "/xdg", 0xe, FLAG_WRAP},
        {"XDG file missing: ~/.murmorc", false, "/xdg", 0xc, FLAG_IMPORT},
        {"~/.config by default", false, nullptr, 0xc, FLAG_RING},
        {"relative XDG_CONFIG_HOME ignored", false, "xdg", 0xe, FLAG_RING},
        {"~/.murmorc last", false, nullptr, 0x8, FLAG_IMPORT},
        {"no file at all", false, nullptr, 0x0, 0},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        (void)!system(("rm -rf '" + dir + "/mh' '" + dir + "/xdg' '" + dir + "/home'").c_str());
        for (int i = 0; i < 4; i++) {
            if (!(c.present & (1u << i)))
                continue;
            std::string path = dir + files[i].path;
            (void)!system(("mkdir -p \"$(dirname '" + path + "')\"").c_str());
            std::ofstream(path) << "set " << names[i] << " on\n";
        }
        if (c.murmo_home)
            setenv("MURMO_HOME", (dir + "/mh").c_str(), 1);
        else
            unsetenv("MURMO_HOME");
        if (c.xdg)
            setenv("XDG_CONFIG_HOME", (c.xdg[0] == '/' ? dir + c.xdg : c.xdg).c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        // Starting from 0 makes def_flags equal to the flag of the single file read, or 0 if none.
        def_flags = 0;
        ::testing::internal::CaptureStderr();
        read_murmorc();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(def_flags, c.read);
    }
}

TEST_F(murmorc, unopenable_file_is_reported_with_its_path)
{
    // write_rc creates dir/murmorc as a plain file, so a path below it cannot be opened. Unlike a
    // syntax error, the report carries the system's reason, "Not a directory".
    std::string file = write_rc("");
    std::string path = file + "/murmorc";   // below a plain file
    ::testing::internal::CaptureStderr();
    read_rc_file(path.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\a" + path + ": Not a directory\n");
}
