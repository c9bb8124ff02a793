// Local keyboard input: translation, hand-off and what reaches the peers.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/ending.h"
#include "client/core/user.h"
#include "client/menus/command_runner.h"
#include "client/menus/menu_engine.h"
#include "client/menus/menus.h"
#include "client/peer/key_sequence.h"
#include "client/peer/keyboard.h"
#include "client/screen/window.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"

namespace {

// A connected peer whose stream is one end of a socket pair; the test reads
// what was sent from the other end.
struct wired_peer {
    user_record* user = nullptr;
    int far_end = -1;

    std::string received() const
    {
        std::string out;
        char buf[512];
        ssize_t n;
        while ((n = recv(far_end, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
};

class Keyboard : public ::testing::Test {
protected:
    std::vector<int> fds;

    void SetUp() override
    {
        fixture_reset();
    }

    void TearDown() override
    {
        if (menu_ptr)
            kill_menu();
        fixture_reset();
        for (int fd : fds)
            close(fd);
    }

    wired_peer connect_peer(const char* name, int version_major)
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        fds.push_back(sv[1]);
        wired_peer p;
        p.user = fixture_peer(name, version_major);
        p.user->fd = sv[0];
        fd_to_user[sv[0]] = p.user;
        push_connect_list(p.user);
        p.far_end = sv[1];
        return p;
    }

    // One pass of the main loop, which waits until held keys are decided.
    static void wait_out_hold()
    {
        last_clean = now = std::time(nullptr);   // no house cleaning due
        alarm(10);
        main_loop_pass();
        alarm(0);
    }

    // my_input on a copy; returns the copy as translated.
    std::string type(const std::string& keys)
    {
        std::string buf = keys;
        recorder().clear_calls();
        my_input(me, reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(buf.size()));
        return buf;
    }
};

TEST_F(Keyboard, ReturnBecomesNewlineInOneRun)
{
    wired_peer bob = connect_peer("bob", 3);
    EXPECT_EQ(type("ab\rc"), "ab\nc");
    EXPECT_EQ(bob.received(), "ab\nc");
    EXPECT_EQ(buffer_row(me, 0), "ab");
    EXPECT_EQ(buffer_row(me, 1), "c");
    EXPECT_EQ(recorder().count("flush"), 1) << "shown as more than one run";
}

TEST_F(Keyboard, EraseKeyIsSentAsTheEraseMark)
{
    wired_peer bob = connect_peer("bob", 3);
    wired_peer tom = connect_peer("tom", 0);
    me->term_erase = 0x7F;
    type("ab\x7f");
    EXPECT_EQ(bob.received(), "ab\xfe");
    // A plain talk peer gets DEL, which the standard talk program erases with.
    EXPECT_EQ(tom.received(), "ab\x7f");
    EXPECT_EQ(buffer_row(me, 0), "a");
}

TEST_F(Keyboard, EraseKeyWinsOverOtherMeanings)
{
    wired_peer bob = connect_peer("bob", 3);
    me->term_erase = 0x0D;
    type("ab\r");
    EXPECT_EQ(bob.received(), "ab\xfe");
}

TEST_F(Keyboard, CtrlCEndsBeforeAnythingOfTheReadIsShownOrSent)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    wired_peer bob = connect_peer("bob", 3);
    EXPECT_EXIT(type("hello\x0c" "ab\x03" "cd"), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(bob.received(), "");
}

TEST_F(Keyboard, RedrawKeysRedrawAndAreNotSent)
{
    wired_peer bob = connect_peer("bob", 3);
    type("ab\x0c" "cd\x12");
    EXPECT_EQ(bob.received(), "abcd");
    EXPECT_EQ(buffer_row(me, 0), "abcd");

    // A redraw starts each row afresh; typing "ab" alone never clears.
    const auto& calls = recorder().calls;
    std::size_t first_flush = 0;
    while (first_flush < calls.size() && calls[first_flush] != "flush")
        ++first_flush;
    bool redrawn = false;
    for (std::size_t i = first_flush; i < calls.size(); ++i)
        redrawn |= calls[i] == "clreol";
    EXPECT_TRUE(redrawn);
}

// An open question takes the keys before any translation: Ctrl-C ends
// nothing, and what comes with the answer goes with it.
TEST_F(Keyboard, OpenQuestionTakesTheKeys)
{
    wired_peer bob = connect_peer("bob", 3);
    static int answer;
    answer = -1;
    ask_yes_no("Talk to ann@hostb?", {}, [](int a) { answer = a; });
    type("x\x03y\rhello");
    EXPECT_EQ(answer, 'y');
    EXPECT_EQ(menu_ptr, nullptr);
    EXPECT_EQ(bob.received(), "");
    EXPECT_EQ(buffer_row(me, 0), "");
    type("ok");
    EXPECT_EQ(bob.received(), "ok");
}

TEST_F(Keyboard, RunningCommandTakesEveryKey)
{
    wired_peer bob = connect_peer("bob", 3);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fds.push_back(sv[0]);
    fds.push_back(sv[1]);
    exec_fd = sv[0];
    running_process = 1;
    type("a\x03\x1b" "b");
    type("\x1b");   // a lone Escape too goes at once
    EXPECT_EQ(io_len, 0);
    char got[8] = {};
    EXPECT_EQ(recv(sv[1], got, sizeof got, MSG_DONTWAIT), 5);
    EXPECT_EQ(std::string(got), "a\x03\x1b" "b\x1b");
    EXPECT_EQ(bob.received(), "");
    EXPECT_EQ(menu_ptr, nullptr);
    EXPECT_EQ(buffer_row(me, 0), "");
}

TEST_F(Keyboard, EscapeOpensTheMainMenu)
{
    wired_peer bob = connect_peer("bob", 3);
    type("ab\x1b");
    EXPECT_EQ(bob.received(), "ab");
    EXPECT_EQ(menu_ptr, nullptr) << "a lone Escape is decided only once its time is up";
    wait_out_hold();
    EXPECT_NE(menu_ptr, nullptr);
    bool drawn = false;
    for (int r = 0; r < me->window.rows; ++r)
        drawn |= recorder().row_text(me, r).find("Main Menu") != std::string::npos;
    EXPECT_TRUE(drawn) << "the menu was opened but not drawn";
}

// Keys typed ahead follow the boxes as they open and close: a failed output
// file opens the error box, which takes the next key, and the key after it
// is conversation again.
TEST_F(Keyboard, KeysTypedAheadFollowTheBoxesInOrder)
{
    wired_peer bob = connect_peer("bob", 3);
    const std::string file = std::string("\x1bw") + static_cast<char>(bob.user->key) +
                             "/nonexistent/out\r";
    type(file);
    ASSERT_NE(menu_ptr, nullptr);
    EXPECT_STREQ(menu_ptr[0].item, "Murmo Error");
    kill_menu();

    type(file + "qz");
    EXPECT_EQ(menu_ptr, nullptr);
    EXPECT_EQ(bob.received(), "z");
    EXPECT_EQ(buffer_row(me, 0), "z");
}

TEST_F(Keyboard, BytesAfterEscapeGoToTheMenu)
{
    // 'a' opens the add-user prompt, which takes the rest, Ctrl-C included.
    wired_peer bob = connect_peer("bob", 3);
    type("ab\x1b" "ax\x03y");
    EXPECT_EQ(bob.received(), "ab");
    EXPECT_EQ(menu_ptr, text_menu);
    EXPECT_EQ(buffer_row(me, 0), "ab");
}

// --- keys sent as escape sequences ----------------------------------------

TEST(KeySequence, RecognisesCsiAndSs3)
{
    struct Case {
        std::string bytes;
        int len;
        term_key key;
    } cases[] = {
        {"\x1b[A", 3, term_key::up},
        {"\x1bOD", 3, term_key::left},
        {"\x1b[1;5C", 6, term_key::right},
        {"\x1b[5~x", 4, term_key::page_up},
        {"\x1b[6~", 4, term_key::page_down},
        {"\x1bOP", 3, term_key::f1},
        {"\x1b[24~", 5, term_key::f12},
        {"\x1b[[B", 4, term_key::f2},
        {"\x1b[200~", 6, term_key::other},
        {"\x1b", KEY_SEQ_NONE, term_key::other},
        {"\x1b" "da", KEY_SEQ_NONE, term_key::other},
        {"\x1b" "o", KEY_SEQ_NONE, term_key::other},
        {"\x1b[", KEY_SEQ_INCOMPLETE, term_key::other},
        {"\x1b[12", KEY_SEQ_INCOMPLETE, term_key::other},
        {"\x1b[1\n", KEY_SEQ_NONE, term_key::other},
        {"\x1b[3$", 4, term_key::del},     // rxvt's shifted keys
        {"\x1b[$", KEY_SEQ_INCOMPLETE, term_key::other},
    };
    for (const auto& c : cases) {
        term_key key = term_key::other;
        int len = key_sequence(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                               static_cast<int>(c.bytes.size()), &key);
        EXPECT_EQ(len, c.len) << c.bytes.substr(1);
        if (len > 0) {
            EXPECT_EQ(key, c.key) << c.bytes.substr(1);
        }
    }
}

TEST_F(Keyboard, KeySequencesNeverReachTheConversation)
{
    wired_peer bob = connect_peer("bob", 3);
    type("a\x1b[A\x1b[D\x1bOP\x1b[5~\x1b[1;2B\x1b[24~b\x1b[C");
    EXPECT_EQ(bob.received(), "ab");
    EXPECT_EQ(buffer_row(me, 0), "ab");
    EXPECT_EQ(menu_ptr, nullptr);
}

TEST_F(Keyboard, KeySequencesNeverReachABox)
{
    wired_peer bob = connect_peer("bob", 3);
    // In the main menu, opened by an Escape in the same read.
    type("\x1b\x1b[B\x1b[A");
    EXPECT_NE(menu_ptr, nullptr) << "an arrow closed the main menu";
    // In the add-user prompt: the arrows do not close it, the letters stay.
    type("a" "bo\x1b[Db");
    EXPECT_EQ(menu_ptr, text_menu);
    EXPECT_STREQ(text_menu[1].item, "bob");
    EXPECT_EQ(bob.received(), "");
    // A waiting question is not answered by one (ESC would say no).
    kill_menu();
    static int answer;
    answer = -1;
    ask_yes_no("Import ann@hostb?", {}, [](int a) { answer = a; });
    type("\x1b[Ay");
    EXPECT_EQ(answer, 'y');
}

// What terminals send for their cursor, editing and function keys (their
// terminfo entries; xterm also in its normal cursor mode). Cut at every
// byte across two reads, a key reaches no peer and never opens the menu.
struct terminal_keys {
    const char* term;
    std::vector<std::string> keys;
};

const terminal_keys terminals[] = {
    {"xterm-256color", {"\x1bOA", "\x1bOD", "\x1bOH", "\x1bOF", "\x1bOP", "\x1b[15~", "\x1b[24~",
                        "\x1b[1;2D", "\x1b[A", "\x1b[H"}},
    {"screen", {"\x1bOA", "\x1bOC", "\x1b[1~", "\x1b[4~", "\x1bOQ", "\x1b[15~", "\x1b[5~"}},
    {"tmux-256color", {"\x1bOB", "\x1bOD", "\x1b[1~", "\x1bOP", "\x1b[24~", "\x1b[1;2C", "\x1b[3~"}},
    {"linux", {"\x1b[A", "\x1b[D", "\x1b[1~", "\x1b[[A", "\x1b[[E", "\x1b[17~", "\x1b[6~"}},
    {"vt100", {"\x1bOA", "\x1bOB", "\x1bOC", "\x1bOD", "\x1bOP", "\x1bOt"}},
    {"rxvt", {"\x1b[A", "\x1b[d", "\x1b[7~", "\x1b[8~", "\x1b[11~", "\x1b[24~", "\x1b[3$"}},
};

class SplitKeys : public Keyboard {
protected:
    void SetUp() override
    {
        Keyboard::SetUp();
        menu_opens = 0;
        overlay_hooks.open_main_box = [] {
            ++menu_opens;
            return show_main_menu();
        };
    }
    static inline int menu_opens = 0;
};

TEST_F(SplitKeys, AKeyCutAcrossReadsIsOneKey)
{
    wired_peer bob = connect_peer("bob", 3);
    for (const auto& t : terminals) {
        for (const std::string& key : t.keys) {
            for (std::size_t cut = 1; cut < key.size(); ++cut) {
                SCOPED_TRACE(testing::Message() << t.term << " " << key.substr(1) << " cut at " << cut);
                type("a" + key.substr(0, cut));
                EXPECT_EQ(bob.received(), "a");
                type(key.substr(cut) + "b");
                EXPECT_EQ(bob.received(), "b");
                EXPECT_EQ(menu_opens, 0);
            }
        }
    }
    EXPECT_EQ(menu_ptr, nullptr);
}

// A lone Escape waits for what may follow: a key completes it, a menu key
// goes to the menu it opens, and once its time is up it opens the menu; the
// start of a sequence whose rest comes too late is dropped.
TEST_F(SplitKeys, LoneEscapeWaitsForItsKey)
{
    wired_peer bob = connect_peer("bob", 3);
    enum class box { none, main_menu, prompt };
    struct Case {
        std::vector<std::string> reads;   // "" stands for the wait running out
        const char* sent;
        int menu_opens;
        box open;
    } cases[] = {
        {{"ab\x1b", ""}, "ab", 1, box::main_menu},
        {{"\x1b", "[A", "x"}, "x", 0, box::none},      // an arrow
        {{"\x1b", "a"}, "", 1, box::prompt},           // Escape, then 'a': add a user
        {{"\x1b[", "", "A"}, "A", 0, box::none},
        {{"\x1b\x1b", "", "q"}, "q", 1, box::none},     // the second Escape closes the menu
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reads));
        menu_opens = 0;
        for (const std::string& read : c.reads) {
            if (read.empty())
                wait_out_hold();
            else
                type(read);
        }
        EXPECT_EQ(bob.received(), c.sent);
        EXPECT_EQ(menu_opens, c.menu_opens);
        switch (c.open) {
        case box::none: EXPECT_EQ(menu_ptr, nullptr); break;
        case box::main_menu: EXPECT_TRUE(menu_ptr && menu_ptr != text_menu); break;
        case box::prompt: EXPECT_EQ(menu_ptr, text_menu); break;
        }
        if (menu_ptr)
            kill_menu();
    }
}

// A question waiting is answered by neither half of a cut arrow.
TEST_F(SplitKeys, QuestionIsNotAnsweredByACutKey)
{
    static int answer;
    answer = -1;
    ask_yes_no("Talk to ann@hostb?", {}, [](int a) { answer = a; });
    type("\x1b");
    type("[");
    type("Dy");
    EXPECT_EQ(answer, 'y');
}

TEST_F(Keyboard, AfterTheConversationPageKeysReadBackAndOtherKeysEnd)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    // PageUp, PageDown, F1 (two forms): the history is still there to read.
    EXPECT_EXIT(
        {
            note_connected();
            nobody_left();
            type("\x1b[5~\x1b[6~");
            type("\x1b[11~\x1bOP");
            std::fputs("still here\n", stderr);
            type("x");
            std::exit(2);
        },
        ::testing::ExitedWithCode(0), "still here");
}

// --- forced flags -------------------------------------------------------

TEST_F(Keyboard, LockAndUnlockTellOnlyCurrentKindPeers)
{
    wired_peer bob = connect_peer("bob", 3);
    wired_peer old = connect_peer("old", 2);
    wired_peer tom = connect_peer("tom", 0);

    lock_flags(FLAG_RAW | FLAG_SCROLL);
    EXPECT_EQ(me->flags, FLAG_LOCKED | FLAG_RAW | FLAG_SCROLL);
    EXPECT_EQ(bob.received(), std::string("\xfd\x08o\0\0\0\x40\0\0\x03", 10));
    EXPECT_EQ(old.received(), "");
    EXPECT_EQ(tom.received(), "");

    def_flags = FLAG_WRAP | FLAG_SCROLL;
    unlock_flags();
    EXPECT_EQ(me->flags, FLAG_WRAP | FLAG_SCROLL);
    EXPECT_EQ(bob.received(), std::string("\xfd\x08p\0\0\0\0\0\0\x06", 10));
    EXPECT_EQ(old.received(), "");
    EXPECT_EQ(tom.received(), "");
}

}  // namespace
