// The start-up file.
#include "client/menus/murmorc.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "client/core/error.h"
#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/screen/window.h"
#include "daemon_client/fake_daemon.h"
#include "support/client_fixture.h"

namespace {

// Each test gets a reset fixture, no display so reports go to stderr, reset daemon talk, and its
// own temporary directory, which TearDown deletes with everything in it.
class murmorc : public ::testing::Test {
protected:
    std::string dir;

    // Tests are skipped when no private network namespace can be entered, because readdress lines
    // make the reader resolve host names.
    void SetUp() override
    {
        // Host names are looked up; keep that off the real network.
        if (!enter_private_netns())
            GTEST_SKIP() << "cannot make a network namespace";
        fixture_reset();
        display_kind = DISPLAY_NONE;   // reports go to stderr
        reset_daemon_talk();
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
        // string literal.
        char tmpl[] = "/tmp/murmorc_test.XXXXXX";
        dir = mkdtemp(tmpl);
        // With MURMO_HOME unset, read_murmorc finds no file unless a test sets it to dir.
        unsetenv("MURMO_HOME");
    }

    void TearDown() override
    {
        unsetenv("MURMO_HOME");
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
        reset_daemon_talk();
    }

    // The text is written byte for byte, in binary mode so "\r\n" survives; the temporary ofstream
    // is flushed and closed at the end of the statement, before the path is returned.
    std::string write_rc(const std::string& text)
    {
        std::string path = dir + "/murmorc";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Reads `text` as the start-up file; returns what was reported.
    std::string read_text(const std::string& text)
    {
        std::string path = write_rc(text);
        ::testing::internal::CaptureStderr();
        read_rc_file(path.c_str());
        return ::testing::internal::GetCapturedStderr();
    }

    // The exact report expected for a bad line, given as dir/murmorc and the line number; callers
    // prefix the bell "\a" that reports begin with.
    std::string syntax_error(int line) const
    {
        return dir + "/murmorc: syntax error at line " + std::to_string(line) +
               ": (no system error)\n";
    }
};

}  // namespace

// Each case sets def_flags to `before`, then checks the return code and the flags after; a
// rejected name or value (rc -1) leaves def_flags as it was, as "foo" with FLAG_XWIN shows.
TEST_F(murmorc, set_rc_flag_names_and_values)
{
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
    } cases[] = {
        {"all good", "set scroll on\nturn word-wrap off\nset x off\n", FLAG_SCROLL, 0},
        {"comments and blank lines",
         "# set ring on\n\n   \t#set ring on\n  #\nset ring on", FLAG_XWIN | FLAG_WRAP | FLAG_RING, 0},
        {"third line bad", "set scroll on\n\nset foo on\nset ring on\n",
         FLAG_XWIN | FLAG_WRAP | FLAG_SCROLL, 3},
        {"capital command", "set ring on\nSet scroll on\n", FLAG_XWIN | FLAG_WRAP | FLAG_RING, 2},
        {"no value", "set scroll\n", FLAG_XWIN | FLAG_WRAP, 1},
        {"bad value", "set scroll yes\n", FLAG_XWIN | FLAG_WRAP, 1},
        {"all-capital name", "set XWIN off\n", FLAG_XWIN | FLAG_WRAP, 1},
        {"carriage return", "set scroll on\r\nset ring on\r\n", FLAG_XWIN | FLAG_WRAP, 1},
        {"extra word ignored", "set scroll on please\n", FLAG_XWIN | FLAG_WRAP | FLAG_SCROLL, 0},
        {"readdress short", "readdress 1.2.3.4 5.6.7.8\nset ring on\n", FLAG_XWIN | FLAG_WRAP, 1},
        {"unknown command", "ring on\n", FLAG_XWIN | FLAG_WRAP, 1},
        {"over-long line read in parts", long_head + "bogus\nset ring on\n",
         FLAG_XWIN | FLAG_WRAP | FLAG_SCROLL, 2},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from FLAG_XWIN | FLAG_WRAP, so the expected flags show which lines
        // took effect. In "third line bad", scroll is set but the ring after the bad line is not,
        // so reading stops at the first bad line.
        def_flags = FLAG_XWIN | FLAG_WRAP;
        std::string out = read_text(c.text);
        EXPECT_EQ(def_flags, c.flags);
        EXPECT_EQ(out, c.bad_line ? "\a" + syntax_error(c.bad_line) : "");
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
    setenv("MURMO_HOME", dir.c_str(), 1);
    user_record* bob = fixture_peer("bob");
    user_record* carol = fixture_peer("carol");
    // carol is FLAG_LOCKED, so her flags are left as they were, while me and bob take the new
    // defaults. "xwin off" clears FLAG_XWIN, leaving FLAG_SCROLL alone.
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
         "\aread_murmorc: MURMO_HOME too long: (no system error)\n"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.home.empty())
            unsetenv("MURMO_HOME");
        else
            setenv("MURMO_HOME", c.home.c_str(), 1);
        def_flags = FLAG_RING;
        me->flags = 0;
        ::testing::internal::CaptureStderr();
        read_murmorc();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.report);
        // In every case, even with no file or a rejected MURMO_HOME, me->flags still takes
        // def_flags.
        EXPECT_EQ(me->flags, FLAG_RING);
    }
}

TEST_F(murmorc, unopenable_file_is_reported_with_its_path)
{
    std::string file = write_rc("");
    // Opening a path below a plain file fails with ENOTDIR, and the report gives the path and that
    // system error.
    std::string path = file + "/murmorc";   // below a plain file
    ::testing::internal::CaptureStderr();
    read_rc_file(path.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\a" + path + ": Not a directory\n");
}
