/*
 * Tests the menus built on the menu engine: the main menu, the user-picking and options menus, the
 * user list, the error box and writing a user's window to a file. Each test opens a box with a
 * show_ function, draws it with update_menu, and feeds keys as if typed. It then checks menu_ptr,
 * menu_len and menu_long, the recorded screen, and the user records and flags the keys changed.
 * Peers are made with fixture_peer and put on the connect or wait lists by hand, and every test
 * starts from the reset that SetUp performs.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/user.h"
#include "client/menus/menu_engine.h"
#include "client/menus/menus.h"
#include "client/peer/keyboard.h"
#include "client/screen/window.h"
#include "menus/menu_test_util.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"

namespace {

class Menus : public ::testing::Test {
protected:
    void SetUp() override { menu_test_reset(); }

    // An empty string stands for "no box open", so a case can expect "" after a key closes the
    // menu.
    std::string title() const { return menu_ptr && menu_ptr[0].item ? menu_ptr[0].item : ""; }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> v;
        for (int i = 0; menu_ptr && i < menu_len; ++i)
            v.push_back(menu_ptr[i].item ? menu_ptr[i].item : "");
        return v;
    }

    // Walks the user list by pointer identity, so a freed record counts as gone even if a new one
    // reuses its name.
    static bool on_user_list(const user_record* u)
    {
        for (user_record* p = user_list; p; p = p->user_next)
            if (p == u)
                return true;
        return false;
    }
};

TEST_F(Menus, MainMenuWorkedExample)
{
    // Ten lines whose widest text is 19 characters: the box is 19 + 7 = 26 wide (key, colon,
    // blank, padding, borders), so it starts at column (80 - 26) / 2 = 27. With 12 rows including
    // borders, its top border sits on row (24 - 12) / 2 = 6.
    ASSERT_EQ(show_main_menu(), 0);
    EXPECT_EQ(menu_len, 10);
    EXPECT_EQ(menu_long, 19);
    update_menu();
    const std::string border(26, '#');
    EXPECT_EQ(recorder().row_text(me, 5), "");
    EXPECT_EQ(screen_row(6), std::string(27, ' ') + border + std::string(27, ' '));
    EXPECT_EQ(screen_cut(7, 27, 26), "# " + std::string(6, ' ') + "Main Menu" + std::string(7, ' ') + " #");
    EXPECT_EQ(screen_cut(8, 27, 26), "#" + std::string(24, ' ') + "#");
    EXPECT_EQ(screen_cut(9, 27, 26), "# a: add a user" + std::string(9, ' ') + " #");
    EXPECT_EQ(screen_cut(13, 27, 26), "# u: user list" + std::string(10, ' ') + " #");
    EXPECT_EQ(screen_cut(14, 27, 26), "# w: output user to file #");
    EXPECT_EQ(screen_cut(15, 27, 26), "# r: remove gone windows #");
    EXPECT_EQ(screen_cut(16, 27, 26), "# q: quit" + std::string(15, ' ') + " #");
    EXPECT_EQ(screen_cut(17, 27, 26), border);
    EXPECT_EQ(recorder().row_text(me, 18), "");
    // The cursor is parked on the bottom border, at column 27 + 13 = 40, the middle of the box.
    EXPECT_EQ(cursor_row(), 17);
    EXPECT_EQ(cursor_col(), 40);
}

TEST_F(Menus, MainMenuKeysWithNoOtherUser)
{
    struct Case {
        const char* key;
        const char* opens;   // title of the box afterwards, "" when closed
        int len;
    } cases[] = {
        {"s", "Main Menu", 10},       // shell disabled: the menu stays
        {"x", "", 0},
        {"r", "", 0},                 // no gone window to remove
        {"d", "", 0},                 // nobody to delete
        {"w", "", 0},                 // nobody to output
        {"a", "Add Which User?", 2},
        {"o", "Options Menu", 7},
        {"u", "User List", 3},
    };
    // With no peers, keys whose menus would list users close the box without drawing anything,
    // while keys with a box of their own replace the main menu.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        SetUp();
        ASSERT_EQ(show_main_menu(), 0);
        update_menu();
        feed_keys(c.key);
        EXPECT_EQ(title(), c.opens);
        if (menu_ptr)
            EXPECT_EQ(menu_len, c.len);
        else
            EXPECT_EQ(recorder().row_text(me, 6), "");   // nothing drawn
    }
}

TEST_F(Menus, DeleteAUserThroughTheChainOfMenus)
{
    // The second peer made gets the key 'b', so "d" opens the delete menu and "b" picks carol,
    // leaving bob on the list.
    user_record* bob = fixture_peer("bob");
    user_record* carol = fixture_peer("carol");
    ASSERT_EQ(carol->key, 'b');
    ASSERT_EQ(show_main_menu(), 0);
    feed_keys("db");
    EXPECT_FALSE(on_user_list(carol));
    EXPECT_TRUE(on_user_list(bob));
    EXPECT_EQ(menu_ptr, nullptr);
}

// The curses back end lays the screen out again when a window closes: it
// redraws the local window, and the open box over it.
void (*recorded_close)(user_record*);
// Passes the close on to the saved handler, then redraws the local window, so the menu code has to
// survive a redraw in the middle of a delete.
void close_and_lay_out(user_record* user)
{
    recorded_close(user);
    redraw_term(me, 0);
}

// A connected peer whose stream ends in `*far`, where the test reads what
// it was sent.
user_record* connected_peer(const char* name, int* far)
{
    // The near end of a socket pair becomes the peer's descriptor and is registered in fd_to_user.
    // The far end is made non-blocking, so a read that finds nothing fails at once instead of
    // hanging the test.
    user_record* u = fixture_peer(name);
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    u->fd = sv[0];
    fd_to_user[sv[0]] = u;
    *far = sv[1];
    push_connect_list(u);
    return u;
}

TEST_F(Menus, KeysTypedAfterADeleteAreConversationText)
{
    struct Case {
        const char* keys;   // one read from the keyboard
        const char* sent;   // what the remaining party receives
    };
    // All keys arrive in one read: the first three walk the menus to delete bob, and whatever
    // follows in the same read must reach carol as conversation text.
    for (const Case& c : {Case{"\x1b" "dab", "b"}, Case{"\x1b" "dahello", "hello"}}) {
        SCOPED_TRACE(c.keys);
        menu_test_reset();
        // Wraps display_ops.close so a closing window triggers the redraw a real back end would
        // do.
        recorded_close = display_ops.close;
        display_ops.close = close_and_lay_out;
        int bob_far, carol_far;
        user_record* bob = connected_peer("bob", &bob_far);
        user_record* carol = connected_peer("carol", &carol_far);
        ASSERT_EQ(bob->key, 'a');
        std::string keys = c.keys;
        my_input(me, reinterpret_cast<unsigned char*>(keys.data()), static_cast<int>(keys.size()));
        EXPECT_FALSE(on_user_list(bob));
        EXPECT_TRUE(on_user_list(carol));
        EXPECT_EQ(menu_ptr, nullptr);
        char got[64] = {};
        // The buffer was zeroed and n may be -1 when nothing was sent, so the length is clamped to
        // 0 before the comparison.
        const ssize_t n = read(carol_far, got, sizeof got - 1);
        EXPECT_EQ(std::string(got, n > 0 ? n : 0), c.sent);
        close(bob_far);
        close(carol_far);
    }
}

TEST_F(Menus, PickingMenuActsOnlyWhenNameAndKeyStillMatch)
{
    fixture_peer("bob");
    user_record* carol = fixture_peer("carol");
    // The picking menu's lines are the title, a blank and one full name per peer.
    ASSERT_EQ(show_user_menu("Delete Which User?", free_user), 0);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Delete Which User?", "", "bob@hosta", "carol@hosta"}));
    update_menu();
    // After the menu was built, carol's name changes while her key stays 'b'. The pick must match
    // both name and key, so nothing is freed, yet the key still closes the box.
    std::strcpy(carol->full_name, "dave@hosta");   // the letter now names someone else
    feed_keys("b");
    EXPECT_TRUE(on_user_list(carol));
    EXPECT_EQ(menu_ptr, nullptr);
}

TEST_F(Menus, OptionToggles)
{
    struct Case {
        char key;
        std::uint32_t flag;
        int line;
        const char* on;
        const char* off;
    } cases[] = {
        {'s', FLAG_SCROLL, 2, "turn scrolling on", "turn scrolling off"},
        {'w', FLAG_WRAP, 3, "turn word-wrap on", "turn word-wrap off"},
        {'i', FLAG_IMPORT, 4, "turn auto-import on", "turn auto-import off"},
        {'v', FLAG_INVITE, 5, "turn auto-invite on", "turn auto-invite off"},
        {'r', FLAG_RING, 6, "turn auto-rering on", "turn auto-rering off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        SetUp();
        user_record* bob = fixture_peer("bob");
        // The local user's own flags are set to a fixed word, which the toggles must leave alone.
        // Only the default flags and every peer's copy of them change.
        const std::uint32_t locked = FLAG_LOCKED | FLAG_RAW | FLAG_SCROLL;
        me->flags = locked;
        const std::uint32_t before = def_flags;
        ASSERT_EQ(show_option_menu(), 0);
        update_menu();
        // Seven lines means the asides toggle is absent; "a" then acts as an unknown key, closing
        // the box with FLAG_ASIDES left clear.
        ASSERT_EQ(menu_len, 7);   // no asides line on this display
        EXPECT_STREQ(menu_ptr[c.line].item, c.on);
        EXPECT_EQ(menu_ptr[c.line].key, c.key);

        // Each toggle flips one bit of def_flags, copies the result to every peer and keeps the
        // options menu open with its line reworded.
        feed_keys(std::string(1, c.key));
        EXPECT_EQ(def_flags, before ^ c.flag);
        EXPECT_EQ(bob->flags, def_flags);
        EXPECT_EQ(me->flags, locked);
        ASSERT_EQ(title(), "Options Menu");
        EXPECT_STREQ(menu_ptr[c.line].item, c.off);
        // Toggling back restores the default word.
        feed_keys(std::string(1, c.key));
        EXPECT_EQ(def_flags, before);
        EXPECT_EQ(bob->flags, before);
    }
    SetUp();
    ASSERT_EQ(show_option_menu(), 0);
    feed_keys("a");
    EXPECT_EQ(menu_ptr, nullptr);
    EXPECT_EQ(def_flags & FLAG_ASIDES, 0u);
}

TEST_F(Menus, UserListLines)
{
    struct Peer {
        const char* name;
        int major, minor, rows, cols, my_rows, my_cols;
        const char* fingerprint;
        bool secured;
        const char* line;
    } peers[] = {
        {"bob", 0, 0, 0, 0, 0, 0, "", false,
         "bob@hosta       000x000 [000x000] UNIX Talk       -        clear  "},
        {"carol", 2, 0, 24, 80, 20, 70, "", false,
         "carol@hosta     080x024 [070x020] Murmo V2.?      -        clear  "},
        {"dave", 3, 1, 50, 132, 23, 80, "rElNQMs35lVgncHyzXRk6KmPOZ2aYe18f+BEwELFvAg", true,
         "dave@hosta      132x050 [080x023] Murmo V3.1      rElNQMs3 private"},
        {"averyveryverylongname", 3, 0, 1000, 5, 7, 9, "", false,
         "averyveryverylo 005x1000 [009x007] Murmo V3.0      -        clear  "},
    };
    std::vector<std::string> want = {
        "User List", "Name            Winsize [My_Size] Software        Key      Stream ", ""};
    std::vector<user_record*> made;
    for (const auto& p : peers) {
        // The second argument sets the major version; the expected software column shows major 0
        // as "UNIX Talk" and a higher one as the version numbers.
        user_record* u = fixture_peer(p.name, p.major);
        u->stream.param.version_minor = static_cast<std::uint16_t>(p.minor);
        u->stream.param.rows = static_cast<std::uint16_t>(p.rows);
        u->stream.param.cols = static_cast<std::uint16_t>(p.cols);
        u->stream.param.my_rows = static_cast<std::uint16_t>(p.my_rows);
        u->stream.param.my_cols = static_cast<std::uint16_t>(p.my_cols);
        // Only the first eight characters of a fingerprint appear in the Key column, and "-"
        // appears when there is none.
        std::snprintf(u->stream.peer_fingerprint, sizeof u->stream.peer_fingerprint, "%s",
                      p.fingerprint);
        u->stream.secured = p.secured;
        made.push_back(u);
        want.push_back(p.line);
    }
    // Pushed in reverse so the connect list comes out in the table's order.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        push_connect_list(*it);
    push_wait_list(fixture_peer("erin"));
    // A user on the wait list has no size, software or key, only the unconnected marker.
    want.push_back("erin@hosta                        <unconnected>  ");

    // The user list has three heading lines (title, column names, blank) before one line per user,
    // and no line has an action.
    ASSERT_EQ(show_user_list(), 0);
    EXPECT_EQ(lines(), want);
    for (int i = 0; i < menu_len; ++i)
        EXPECT_EQ(menu_ptr[i].func, nullptr);
    update_menu();
    // Lines of 66 characters (one is wider): the box follows the widest.
    EXPECT_EQ(menu_long, 67);
    // The user list only pages and closes, so a letter that would pick a user just closes it.
    EXPECT_EQ(feed_keys("b"), 0);   // only paging and closing
    EXPECT_EQ(menu_ptr, nullptr);
}

TEST_F(Menus, UserMenusStopAtTheirSize)
{
    for (int i = 0; i < 55; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "u%02d", i);
        // With 55 users, the user list stops at 52 lines (3 heading lines and 49 users) and the
        // delete menu at 52 lines (2 heading lines and 50 users).
        push_connect_list(new_user(name, nullptr, nullptr));
    }
    ASSERT_EQ(show_user_list(), 0);
    EXPECT_EQ(menu_len, 52);
    ASSERT_EQ(show_user_menu("Delete Which User?", free_user), 0);
    EXPECT_EQ(menu_len, 52);   // 50 users
}

TEST_F(Menus, UpdateUserMenuRebuildsTheOpenList)
{
    user_record* bob = fixture_peer("bob");
    push_connect_list(bob);
    ASSERT_EQ(show_user_list(), 0);
    update_menu();
    ASSERT_EQ(menu_len, 4);
    user_record* carol = fixture_peer("carol");
    carol->stream.param.version_major = 3;
    push_connect_list(carol);
    // Rebuilds the open list from the current connect list and redraws it: 7 rows centred in 24
    // put the top border on row 8, so the fourth line, carol's, lands on row 12.
    update_user_menu();
    ASSERT_EQ(title(), "User List");
    EXPECT_EQ(menu_len, 5);
    EXPECT_EQ(std::string(menu_ptr[3].item).substr(0, 11), "carol@hosta");
    // The redrawn box shows the new line: 5 lines + borders from row 8.
    EXPECT_NE(screen_row(12).find("carol@hosta"), std::string::npos);

    // A picking menu whose last user went away closes.
    ASSERT_EQ(show_user_menu("Delete Which User?", free_user), 0);
    update_menu();
    free_user(bob);
    free_user(carol);
    // A picking menu left with no user to pick closes and erases itself instead of showing only
    // its heading.
    update_user_menu();
    EXPECT_EQ(menu_ptr, nullptr);
    EXPECT_EQ(recorder().row_text(me, 9), "");
}

TEST_F(Menus, ErrorBoxKeepsFourPairs)
{
    // The first error makes four lines: title, blank, message and system error. The widest is 24
    // characters, so the box is 31 wide from column (80 - 31) / 2 = 24, with its 6 rows starting
    // on row 9.
    ASSERT_EQ(show_error_menu("connect_user: bad read", "Connection reset by peer"), 0);
    EXPECT_EQ(menu_len, 4);
    update_menu();
    // W = 24: box 31 wide from column 24, top border on row 9.
    EXPECT_EQ(screen_cut(9, 24, 31), std::string(31, '#'));
    EXPECT_EQ(screen_cut(10, 24, 31), "#" + std::string(9, ' ') + "Murmo Error" + std::string(9, ' ') + "#");
    EXPECT_EQ(screen_cut(12, 24, 31), "#   connect_user: bad read    #");
    EXPECT_EQ(screen_cut(13, 24, 31), "#  Connection reset by peer   #");
    EXPECT_EQ(screen_cut(14, 24, 31), std::string(31, '#'));

    // Each further error adds a blank line and its pair: 4, 7, 10, 13. A fifth pair is dropped, so
    // the box holds at most four.
    EXPECT_EQ(show_error_menu("second", "e2"), 0);
    EXPECT_EQ(menu_len, 7);
    EXPECT_EQ(show_error_menu("third", "e3"), 0);
    EXPECT_EQ(show_error_menu("fourth", "e4"), 0);
    EXPECT_EQ(menu_len, 13);
    const std::vector<std::string> four = {"Murmo Error", "", "connect_user: bad read", "Connection reset by peer",
                                           "", "second", "e2", "", "third", "e3", "", "fourth", "e4"};
    EXPECT_EQ(lines(), four);
    EXPECT_EQ(show_error_menu("fifth", "e5"), 0);
    EXPECT_EQ(lines(), four);

    // Closing any box forgets them.
    ASSERT_EQ(show_main_menu(), 0);
    // Closing any box clears the stored errors, so the next error starts a new four-line box.
    kill_menu();
    const std::string long_text(200, 'x');
    ASSERT_EQ(show_error_menu(long_text.c_str(), "e6"), 0);
    EXPECT_EQ(menu_len, 4);
    // A message of 200 characters is cut to 131 in the box.
    EXPECT_EQ(std::string(menu_ptr[2].item), std::string(131, 'x'));
    EXPECT_STREQ(menu_ptr[3].item, "e6");
}

// --- output of a user's window to a file

class Output : public Menus {
protected:
    void SetUp() override
    {
        Menus::SetUp();
        char tmpl[] = "/tmp/menus-out-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/out";
        // A zero umask means the 0600 check shows the mode set by the output code itself, not one
        // narrowed by the mask.
        old_mask = umask(0);
        bob = fixture_peer("bob");
        push_connect_list(bob);
        for (char ch : std::string("hello"))
            addch_term(bob, ch);
        // Bob's window holds "hello" with the cursor moved to the next row, so the written file is
        // expected to be exactly "hello\n".
        move_term(bob, 1, 0);
    }
    void TearDown() override
    {
        umask(old_mask);
        // The temporary folder is removed through the shell so links and files the tests leave
        // behind go with it.
        std::string cmd = "rm -rf " + dir;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    static std::string slurp(const std::string& p)
    {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    static int mode_of(const std::string& p)
    {
        struct stat st;
        // lstat reports a link itself, so a link at the name is never mistaken for the file it
        // points to.
        if (lstat(p.c_str(), &st) != 0)
            return -1;
        return st.st_mode & 07777;
    }

    // Main menu, "output user to file", the user's key, the file name.
    void choose_output(user_record* u, const std::string& name)
    {
        ASSERT_EQ(show_main_menu(), 0);
        // The key opens the main menu's output choice, the user's key picks the user, and the
        // newline ends the name typed into the text prompt.
        feed_keys("w" + std::string(1, static_cast<char>(u->key)) + name + "\n");
    }

    std::string dir, path;
    mode_t old_mask = 0;
    user_record* bob = nullptr;
};

TEST_F(Output, WritesTheWindowToAPrivateFile)
{
    struct Case {
        const char* existing;   // content of a file already there, or null
        int existing_mode;
    } cases[] = {{nullptr, 0}, {"old stuff that is longer\n", 0666}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.existing ? "existing file" : "new file");
        unlink(path.c_str());
        if (c.existing) {
            std::ofstream(path) << c.existing;
            chmod(path.c_str(), c.existing_mode);
        }
        choose_output(bob, path);
        EXPECT_EQ(menu_ptr, nullptr);
        ASSERT_GT(bob->out_fd, 0);
        EXPECT_EQ(mode_of(path), 0600);
        EXPECT_EQ(slurp(path), "hello\n");
        // While the output runs, bob's out_fd stays open and output_target is cleared once the
        // name has been used.
        EXPECT_EQ(output_target, nullptr);

        // Choosing the user again ends the output.
        ASSERT_EQ(show_main_menu(), 0);
        // Picking a user whose output is running ends it: out_fd goes back to 0 and a message box
        // reports it, which the space then closes.
        feed_keys("w" + std::string(1, static_cast<char>(bob->key)));
        EXPECT_EQ(bob->out_fd, 0);
        ASSERT_NE(menu_ptr, nullptr);
        EXPECT_EQ(menu_ptr, mesg_menu);
        EXPECT_STREQ(menu_ptr[0].item, "Output Terminated");
        feed_keys(" ");
    }
}

TEST_F(Output, DoesNotFollowALinkAtTheName)
{
    const std::string victim = dir + "/victim";
    std::ofstream(victim) << "keep";
    // A link at the chosen name must not be followed: the target keeps its text, no output starts,
    // and the error box shows the file name after one bell.
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    std::string err = capture_stderr([&] { choose_output(bob, path); });
    EXPECT_EQ(bob->out_fd, 0);
    EXPECT_EQ(slurp(victim), "keep");
    // Reported in the error box with the file name.
    ASSERT_NE(menu_ptr, nullptr);
    EXPECT_STREQ(menu_ptr[0].item, "Murmo Error");
    EXPECT_EQ(menu_ptr[2].item, path);
    EXPECT_EQ(err, "\a");
}

TEST_F(Output, TargetRemovedWhileTheNameIsAsked)
{
    ASSERT_EQ(show_main_menu(), 0);
    feed_keys("w" + std::string(1, static_cast<char>(bob->key)));
    ASSERT_EQ(menu_ptr, text_menu);
    // The user is freed while the prompt for the file name is open. The name typed afterwards must
    // create no file, and a record that may sit at the same address must not start an output.
    free_user(bob);
    // A new record may reuse the freed memory.
    user_record* carol = fixture_peer("carol");
    feed_keys(path + "\n");
    EXPECT_EQ(mode_of(path), -1);
    EXPECT_EQ(carol->out_fd, 0);
    EXPECT_EQ(output_target, nullptr);
}

}  // namespace
