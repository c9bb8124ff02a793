// User records: keys, the order of user_list, full names, lookups and what
// free_user releases and shows.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/screen/window.h"
#include "common/version.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"

namespace {

// A read callback that does nothing, so add_fd can register bob's stream without any handler
// running.
void no_callback(int) {}

// SetUp and TearDown both call fixture_reset, so each test starts from the fixture's records and
// lists whatever the one before it left.
class UserTest : public testing::Test {
protected:
    void SetUp() override { fixture_reset(); }
    void TearDown() override { fixture_reset(); }

    // Creates a record from a user name alone, with null host and tty; the tests that use it look
    // only at keys, ids and order in user_list.
    static user_record* add(const char* name) { return new_user(name, nullptr, nullptr); }

    // bob, connected, his stream the read end of `sock` (registered) and
    // his output copied to the write end of `out`.
    static user_record* connected_bob(const int sock[2], const int out[2])
    {
        // Sets up each part of a live connection (on connect_list, stream in fd_to_user and
        // registered with add_fd) so that free_user and keep_gone_window have every table and
        // descriptor to release.
        user_record* b = fixture_peer("bob");
        push_connect_list(b);
        b->fd = sock[0];
        b->out_fd = out[1];
        fd_to_user[sock[0]] = b;
        add_fd(sock[0], no_callback);
        return b;
    }

    static std::string keys_in_list_order()
    {
        std::string s;
        // Gives one character per record in user_list order, with '0' for a record without a key
        // (me, or one beyond the key cycle), so a whole order compares at once, e.g. "0abc".
        for (user_record* u = user_list; u; u = u->user_next)
            s += u->key ? static_cast<char>(u->key) : '0';
        return s;
    }

    // The local window's screen image shows `text` on some row.
    static bool me_shows(const std::string& text)
    {
        // Searches every row of the local window as the recording display holds it, so the text
        // counts wherever it was written.
        for (int row = 0; row < me->window.win_rows; row++)
            if (recorder().row_text(me, row).find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(UserTest, FirstUsersGetKeysInOrderAfterMe)
{
    user_record* a = add("alice");
    user_record* b = add("bob");
    user_record* c = add("carol");
    EXPECT_EQ(a->key, 'a');
    EXPECT_EQ(b->key, 'b');
    EXPECT_EQ(c->key, 'c');
    EXPECT_EQ(key_to_user['b'], b);
    EXPECT_EQ(user_list, me);
    EXPECT_EQ(me->key, 0);
    // user_list is kept sorted by key, and me, with key 0, is first.
    EXPECT_EQ(keys_in_list_order(), "0abc");
    // New records are on no conversation list yet, and get def_flags.
    EXPECT_EQ(connect_list, nullptr);
    EXPECT_EQ(wait_list, nullptr);
    EXPECT_EQ(c->flags, def_flags);
}

TEST_F(UserTest, FreedKeyIsReusedOnlyWhenTheCycleComesRound)
{
    add("alice");
    user_record* b = add("bob");
    add("carol");
    // next_key has already moved on to 'd', so dave takes 'd' and the freed 'b' stays unused until
    // the cycle gets back to it.
    free_user(b);
    EXPECT_EQ(key_to_user['b'], nullptr);
    EXPECT_EQ(add("dave")->key, 'd');
    EXPECT_EQ(keys_in_list_order(), "0acd");
}

TEST_F(UserTest, KeyCycleWrapsBetweenCases)
{
    // Setting next_key directly reaches both wrap points: after 'z' comes 'A', and after 'Z' comes
    // 'a'.
    next_key = 'z';
    EXPECT_EQ(add("u1")->key, 'z');
    EXPECT_EQ(add("u2")->key, 'A');
    next_key = 'Z';
    EXPECT_EQ(add("u3")->key, 'Z');
    EXPECT_EQ(add("u4")->key, 'a');
    // Unsigned key order: upper case sorts before lower case.
    EXPECT_EQ(keys_in_list_order(), "0AZaz");
}

TEST_F(UserTest, RecordsBeyondTheKeysGetNone)
{
    // 26 lower-case and 26 upper-case keys make 52, so these records use up the cycle and the next
    // one gets 0, like me.
    for (int i = 0; i < 52; i++)
        ASSERT_NE(add("u")->key, 0) << i;
    user_record* extra = add("extra");
    EXPECT_EQ(extra->key, 0);
    // Among equal keys the newest comes first.
    EXPECT_EQ(user_list, extra);
    EXPECT_EQ(user_list->user_next, me);
}

TEST_F(UserTest, UserIdsAreSerial)
{
    // Ids go up by one for each record made, starting from next_user_id.
    std::uint32_t first = next_user_id;
    EXPECT_EQ(add("alice")->user_id, first);
    EXPECT_EQ(add("bob")->user_id, first + 1);
}

TEST_F(UserTest, FullNameIsCutAt49Characters)
{
    struct name_case {
        std::string name;
        const char* tty;
        std::string expected;
    };
    const std::string n40(40, 'n'), n43(43, 'n'), n45(45, 'n');
    // full_name is name@host, plus '#' and the tty when the tty is not empty, cut at 49
    // characters. The empty host gives "hosta". For example, 45 + 4 ("@hos") = 49, and 40 + 6 + 3
    // ("@hosta#tt") = 49; a null and an empty tty both add nothing.
    const name_case cases[] = {
        {"bob", nullptr, "bob@hosta"},
        {"bob", "", "bob@hosta"},
        {"bob", "pts/3", "bob@hosta#pts/3"},
        {n43, "tty1", n43 + "@hosta"},                 // exactly 49: tty left out
        {n45, nullptr, n45 + "@hos"},                  // cut in the host
        {n40, "tty5", n40 + "@hosta#tt"},              // cut in the tty
        {std::string(60, 'n'), nullptr, std::string(49, 'n')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        user_record* u = new_user(c.name.c_str(), "", c.tty);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(std::string(u->full_name), c.expected);
        // A null tty is stored as an empty tty_name.
        EXPECT_STREQ(u->tty_name, c.tty ? c.tty : "");
    }
}

TEST_F(UserTest, EmptyHostIsTheLocalHost)
{
    // Gives me a distinctive address first, so that the equality below shows the new record took
    // its address from me.
    me->host_addr = htonl(0x0a000001);
    user_record* u = new_user("bob", "", nullptr);
    EXPECT_STREQ(u->host_str, "hosta");
    EXPECT_EQ(u->host_addr, me->host_addr);
    EXPECT_STREQ(u->user_name, "bob");
}

TEST_F(UserTest, FindUser)
{
    user_record* a = add("alice");
    user_record* b = add("bob");
    b->host_addr = htonl(0x0a000002);
    // Giving bob a pid makes the "wrong pid" case fail on the pid alone.
    b->stream.param.pid = 4242;
    user_record* a2 = add("alice");
    a2->stream.param.pid = 77;

    struct find_case {
        const char* label;
        const char* name;
        std::uint32_t addr;
        long pid;
        user_record* expected;
    };
    // Each case sets some criteria and leaves the rest at ANY_ADDR or ANY_PID. The first match in
    // user_list order wins, so plain "alice" finds a (key 'a') before a2 (key 'c'), no criteria at
    // all finds me at the head, and the name "me" gives the local record.
    const find_case cases[] = {
        {"anything: first record", nullptr, ANY_ADDR, ANY_PID, me},
        {"by name: first in list", "alice", ANY_ADDR, ANY_PID, a},
        {"name and pid", "alice", ANY_ADDR, 77, a2},
        {"name and address", "bob", htonl(0x0a000002), ANY_PID, b},
        {"address only", nullptr, htonl(0x0a000002), ANY_PID, b},
        {"wrong address", "bob", htonl(INADDR_LOOPBACK), ANY_PID, nullptr},
        {"wrong pid", "bob", ANY_ADDR, 1, nullptr},
        {"name is exact", "ali", ANY_ADDR, ANY_PID, nullptr},
        {"the local user", "me", ANY_ADDR, ANY_PID, me},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(find_user(c.name, c.addr, c.pid), c.expected);
    }
}

TEST_F(UserTest, FindUserFallsBackToMe)
{
    user_record* a = add("alice");
    user_list = a;   // me off the list
    EXPECT_EQ(find_user("me", ANY_ADDR, ANY_PID), me);
    // With me off the list, a null name finds a, the first record, while "me" still gives the
    // local record.
    EXPECT_EQ(find_user(nullptr, ANY_ADDR, ANY_PID), a);
    // Puts me back in front of a, undoing the change to user_list before TearDown runs.
    me->user_next = user_list;
    user_list = me;
}

TEST_F(UserTest, ListHelpersMoveBetweenLists)
{
    user_record* a = add("alice");
    user_record* b = add("bob");
    // Both lists push at the head and link through next, so wait_list reads b, then a.
    push_wait_list(a);
    push_wait_list(b);
    EXPECT_EQ(wait_list, b);
    EXPECT_EQ(b->next, a);
    // push_connect_list first takes a off wait_list, which leaves b alone there with next set to
    // null.
    push_connect_list(a);
    EXPECT_EQ(connect_list, a);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(wait_list, b);
    EXPECT_EQ(b->next, nullptr);
    unlink_user(b);
    EXPECT_EQ(wait_list, nullptr);
    unlink_user(b);   // on no list: nothing happens
    EXPECT_EQ(connect_list, a);
}

TEST_F(UserTest, FreeUserReleasesDescriptorsAndTables)
{
    int sock[2], out[2];
    ASSERT_EQ(pipe(sock), 0);
    ASSERT_EQ(pipe(out), 0);
    user_record* b = connected_bob(sock, out);
    // The key is read now, because b is freed below.
    char key = static_cast<char>(b->key);
    // Cleared first, so that the check below shows free_user itself sets user_winch.
    user_winch = 0;

    free_user(b);

    EXPECT_FALSE(fd_registered(sock[0]));
    EXPECT_EQ(fd_to_user[sock[0]], nullptr);
    EXPECT_EQ(key_to_user[static_cast<int>(key)], nullptr);
    // fcntl F_GETFD returns -1 on a closed descriptor, so these two lines show free_user closed
    // both bob's stream and the copy of his output.
    EXPECT_EQ(fcntl(sock[0], F_GETFD), -1);
    EXPECT_EQ(fcntl(out[1], F_GETFD), -1);
    EXPECT_EQ(connect_list, nullptr);
    EXPECT_EQ(keys_in_list_order(), "0");
    EXPECT_EQ(user_winch, 1);
    EXPECT_FALSE(recorder().windows[b].open);
    // Only the pipe ends the client never held are left for the test to close.
    close(sock[1]);
    close(out[0]);
}

TEST_F(UserTest, FreeUserWaitingMessage)
{
    struct free_case {
        const char* label;
        bool freed_connected;   // else the freed user was waiting
        bool other_connected;
        bool other_waiting;
        bool message;
    };
    // The cases follow one rule: the local window shows the message only when, after the free,
    // nobody is connected and someone is still awaited.
    const free_case cases[] = {
        {"last connected, others awaited", true, false, true, true},
        {"last connected, none awaited", true, false, false, false},
        {"one of two connected, others awaited", true, true, true, false},
        {"last awaited, another connected", false, true, false, false},
        {"one of two awaited, none connected", false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // SetUp runs once for the whole loop, so each case resets here; otherwise the records and
        // window text of the case before would carry over.
        fixture_reset();
        user_record* victim = fixture_peer("victim");
        if (c.freed_connected)
            push_connect_list(victim);
        else
            push_wait_list(victim);
        if (c.other_connected)
            push_connect_list(fixture_peer("carol"));
        if (c.other_waiting)
            push_wait_list(fixture_peer("dave"));
        free_user(victim);
        EXPECT_EQ(me_shows("Waiting for connection..."), c.message);
    }
}

// A party that left: its record is no party any more (no list, key or
// stream, nothing finds it), but its window and text stay until freed.
TEST_F(UserTest, GoneWindowKeepsItsTextAndNothingElse)
{
    int sock[2], out[2];
    ASSERT_EQ(pipe(sock), 0);
    ASSERT_EQ(pipe(out), 0);
    user_record* b = connected_bob(sock, out);
    addch_term(b, 'h');
    addch_term(b, 'i');
    const int key = b->key;

    // The record leaves every list, table and key, and its stream is closed and unregistered. It
    // stays on gone_list with its window open.
    keep_gone_window(b);

    EXPECT_EQ(gone_list, b);
    EXPECT_EQ(connect_list, nullptr);
    EXPECT_EQ(keys_in_list_order(), "0");
    EXPECT_EQ(key_to_user[key], nullptr);
    EXPECT_EQ(find_user("bob", ANY_ADDR, ANY_PID), nullptr);
    EXPECT_FALSE(fd_registered(sock[0]));
    EXPECT_EQ(fd_to_user[sock[0]], nullptr);
    EXPECT_EQ(fcntl(sock[0], F_GETFD), -1);
    EXPECT_EQ(b->fd, 0);
    EXPECT_TRUE(recorder().windows[b].open);
    // The window keeps the "hi" that addch_term wrote before the party left.
    EXPECT_EQ(buffer_row(b, 0), "hi");

    // free_user also takes a record on gone_list: it leaves gone_list, its window closes, and by
    // now its output descriptor is closed.
    free_user(b);
    EXPECT_EQ(gone_list, nullptr);
    EXPECT_FALSE(recorder().windows[b].open);
    EXPECT_EQ(fcntl(out[1], F_GETFD), -1);
    close(sock[1]);
    close(out[0]);
}

// A display with room for three windows.
int (*roomy_open)(user_record*, const char*);
int open_three(user_record* user, const char* title)
{
    // Counts the windows the recording display holds open; at three or more it returns 1 without
    // opening one, otherwise it passes the call to the saved display open.
    int open = 0;
    for (const auto& [owner, w] : recorder().windows)
        open += w.open;
    return open >= 3 ? 1 : roomy_open(user, title);
}

TEST_F(UserTest, NewWindowTakesTheRoomOfTheOldestGone)
{
    // The display's own open is saved before it is replaced, because open_three calls it and the
    // end of the test puts it back.
    roomy_open = display_ops.open;
    display_ops.open = open_three;
    user_record* bob = fixture_peer("bob");
    user_record* carol = fixture_peer("carol");
    user_record* dave = new_user("dave", nullptr, nullptr);
    // The windows already open fill all three places, and with no gone window to give up,
    // open_term returns -1.
    EXPECT_EQ(open_term(dave, "dave"), -1);   // no room, nobody gone

    keep_gone_window(bob);
    keep_gone_window(carol);
    // bob was kept gone first, so his window is the one closed to make room; carol's stays open,
    // and gone_list now starts with her.
    EXPECT_EQ(open_term(dave, "dave"), 0);
    EXPECT_FALSE(recorder().windows[bob].open);
    EXPECT_TRUE(recorder().windows[carol].open);
    EXPECT_EQ(gone_list, carol);
    // Restores the display's open, which later tests would otherwise still go through open_three.
    display_ops.open = roomy_open;
}

}  // namespace

namespace {

// The local user: the password database's name for our uid (or the
// checked login name), this host, no key, first on user_list.
TEST(InitUser, BuildsMe)
{
    // Runs in a death-test child, so reset_client, init_user and every global it sets reach no
    // other test; one combined check becomes the exit code. For example, pid 300 gives user_id 300
    // * 1024 = 307200, and the expected full name is cut to 49 characters as new_user cuts it. The
    // 101-byte host buffer, filled up to 100, always keeps a terminating NUL.
    EXPECT_EXIT(
        {
            reset_client();
            timing.error_pause_seconds = 0;
            display_kind = DISPLAY_NONE;
            init_user();
            struct passwd* pw = getpwuid(getuid());
            char host[101] = {};
            gethostname(host, 100);
            bool ok = me && user_list == me && !me->user_next && me->key == 0 &&
                      pw && std::string(me->user_name) == pw->pw_name &&
                      std::string(me->host_str) == host && std::string(me->tty_name).empty() &&
                      std::string(me->full_name) ==
                          (std::string(pw->pw_name) + "@" + host).substr(0, 49) &&
                      me->stream.param.protocol == PROTO_CURRENT &&
                      me->stream.param.version_major == VERSION_MAJOR &&
                      me->stream.param.version_minor == VERSION_MINOR &&
                      me->stream.param.pid == static_cast<std::uint32_t>(getpid()) &&
                      me->user_id == static_cast<std::uint32_t>(getpid()) * 1024 &&
                      me->flags == FLAG_XWIN && !connect_list && !wait_list;
            std::_Exit(ok ? 0 : 1);   // the records of earlier tests are dropped
        },
        testing::ExitedWithCode(0), "");
}

// A uid without a name in the password database is refused at start, even
// when the session's login name (here root's, from the audit login uid that
// getlogin() reads first) would give one: that name is someone else's.
TEST(InitUser, UidWithoutANameIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take an unnamed uid";
    // Counts up from 54321 to the first uid the password database does not know, so the test never
    // takes a real user's uid.
    uid_t uid = 54321;
    while (getpwuid(uid))
        ++uid;
    // The child's stderr is matched as a regular expression, so the '?' is escaped and '$' follows
    // the final newline.
    const std::string expected =
        "Who are you\\? uid " + std::to_string(uid) + " has no name in the user database\n$";
    // In the child, root writes 0 as the login uid so that getlogin() would give root's name, then
    // gives up every uid. If setresuid fails the child exits 98, which does not match the expected
    // code, and reaching _Exit(0) fails the test as well; only init_user's exit with code 4 and
    // the message passes.
    EXPECT_EXIT(
        {
            reset_client();
            timing.error_pause_seconds = 0;
            display_kind = DISPLAY_NONE;
            if (FILE* f = std::fopen("/proc/self/loginuid", "w")) {
                std::fputs("0", f);   // refused where auditing forbids it
                std::fclose(f);
            }
            if (setresuid(uid, uid, uid) != 0)
                std::_Exit(98);
            init_user();
            std::_Exit(0);
        },
        testing::ExitedWithCode(4), expected);
}

}  // namespace
