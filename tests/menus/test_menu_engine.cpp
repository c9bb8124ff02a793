#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/user.h"
#include "support/client_fixture.h"
#include "client/menus/menu_engine.h"
#include "client/peer/keyboard.h"
#include "client/screen/window.h"
#include "menus/menu_test_util.h"
#include "support/recording_display.h"

namespace {

std::vector<int> keys_seen;
std::vector<std::string> texts_seen;

void record_key(int key)
{
    keys_seen.push_back(key);
}

void record_text(const char* text)
{
    texts_seen.push_back(text);
}

menu_item line(const char* text, char key = ' ', void (*func)(int) = nullptr)
{
    return menu_item{text, func, nullptr, nullptr, key, false};
}

class MenuEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        menu_test_reset();
        keys_seen.clear();
        texts_seen.clear();
    }
};

// A small menu that fits: title, blank, two live lines and one line whose
// key has no action.
menu_item fruit[] = {
    line("Fruit"),
    line(""),
    line("apple", 'a', record_key),
    line("banana", 'b', record_key),
    line("cherry", 'c'),
};

TEST_F(MenuEngine, SelectionKeys)
{
    struct Case {
        const char* keys;
        bool stays_open;
        std::vector<int> actions;
    } cases[] = {
        {" ", false, {}},
        {"\n", false, {}},
        {"\r", false, {}},
        {"\x1b", false, {}},
        {"z", false, {}},       // no such line
        {"c", false, {}},       // a line without an action
        {"\x7f", false, {}},
        {"\x01", false, {}},
        {"\xe9", false, {}},
        {"b", true, {'b'}},     // the action keeps the box
        {"ab", true, {'a'}},    // one key per call
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "keys " << testing::PrintToString(std::string(c.keys)));
        SetUp();
        ASSERT_EQ(show_menu(fruit, 5), 0);
        update_menu();
        // 5 lines + borders in 24 rows: top border on row 8.
        ASSERT_EQ(screen_cut(8, 31, 17), std::string(17, '#'));
        int left = feed_keys(c.keys);
        EXPECT_EQ(left, static_cast<int>(std::strlen(c.keys)) - 1);
        EXPECT_EQ(keys_seen, c.actions);
        EXPECT_EQ(menu_ptr != nullptr, c.stays_open);
        if (c.stays_open)
            EXPECT_EQ(screen_cut(11, 31, 17), "# a: apple      #");
        else
            EXPECT_EQ(screen_row(8), std::string(80, ' '));   // the redraw erased it
    }
}

TEST_F(MenuEngine, ClosingRedrawsTheWindowText)
{
    move_term(me, 11, 33);
    for (char ch : std::string("hello"))
        addch_term(me, ch);
    ASSERT_EQ(show_menu(fruit, 5), 0);
    update_menu();
    EXPECT_EQ(screen_cut(11, 31, 17), "# a: apple      #");
    kill_menu();
    EXPECT_EQ(menu_ptr, nullptr);
    EXPECT_EQ(recorder().row_text(me, 11), std::string(33, ' ') + "hello");
    EXPECT_EQ(recorder().row_text(me, 8), "");
}

TEST_F(MenuEngine, PagingThroughATallMenu)
{
    menu_test_reset(10, 80);
    static char texts[30][8];
    static menu_item tall[30];
    for (int i = 0; i < 30; ++i) {
        std::snprintf(texts[i], sizeof texts[i], "line %02d", i);
        tall[i] = line(texts[i]);
    }
    ASSERT_EQ(show_menu(tall, 30), 0);
    update_menu();
    // W = 10, box 17 wide from column 31; display lines centred in 13.
    const std::string more = "#    (more)     #";
    const int first_lines[] = {0, 9, 18, 21};
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        if (page > 0) {
            EXPECT_EQ(feed_keys(page == 2 ? "\n" : " "), 0);
        }
        ASSERT_NE(menu_ptr, nullptr);
        for (int row = 0; row < 9; ++row)
            EXPECT_EQ(screen_cut(row, 31, 17),
                      "#    line " + std::string(texts[first_lines[page] + row] + 5) + "    #");
        if (page < 3) {
            EXPECT_EQ(screen_cut(9, 31, 17), more);
            EXPECT_EQ(cursor_row(), 9);
            EXPECT_EQ(cursor_col(), 43);
        } else {
            EXPECT_EQ(screen_cut(9, 31, 17), std::string(17, '#'));
        }
    }
    feed_keys(" ");
    EXPECT_EQ(menu_ptr, nullptr);
}

TEST_F(MenuEngine, TextPromptWorkedExample)
{
    ASSERT_EQ(show_text("Add Which User?", record_text), 0);
    EXPECT_EQ(menu_long, 50);
    update_menu();
    EXPECT_EQ(screen_cut(10, 11, 57), std::string(57, '#'));
    EXPECT_EQ(screen_cut(11, 11, 57), "# Add Which User?" + std::string(38, ' ') + " #");
    EXPECT_EQ(screen_cut(12, 11, 57), "# > " + std::string(51, ' ') + " #");
    EXPECT_EQ(screen_cut(13, 11, 57), std::string(57, '#'));
    EXPECT_EQ(recorder().row_text(me, 9), "");
    EXPECT_EQ(recorder().row_text(me, 14), "");
    EXPECT_EQ(text_row, 12);
    EXPECT_EQ(text_col, 15);
    EXPECT_EQ(cursor_row(), 12);
    EXPECT_EQ(cursor_col(), 15);

    feed_keys("bob");
    EXPECT_EQ(screen_cut(12, 11, 10), "# > bob   ");
    EXPECT_EQ(cursor_row(), 12);
    EXPECT_EQ(cursor_col(), 18);
}

TEST_F(MenuEngine, TextPromptEditing)
{
    struct Case {
        const char* keys;
        bool stays_open;
        const char* text;             // the field while open
        std::vector<std::string> calls;
        int left;
    } cases[] = {
        {"ab c", true, "abc", {}, 0},            // a space is not text
        {"a\x01" "b", true, "ab", {}, 0},
        {"abc\x7f", true, "ab", {}, 0},          // term_erase
        {"\x7f", true, "", {}, 0},
        {"abc\x15", true, "", {}, 0},            // kill
        {"abc\x17" "d", true, "d", {}, 0},       // word erase clears it all
        {"abc\nxy", false, nullptr, {"abc"}, 2},
        {"abc\r", false, nullptr, {"abc"}, 0},
        {"\n", false, nullptr, {}, 0},           // empty: no action
        {"abc\x1b" "d", false, nullptr, {}, 1},
        {"abc\x04", false, nullptr, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "keys " << testing::PrintToString(std::string(c.keys)));
        SetUp();
        ASSERT_EQ(show_text("Name?", record_text), 0);
        update_menu();
        EXPECT_EQ(feed_keys(c.keys), c.left);
        EXPECT_EQ(texts_seen, c.calls);
        EXPECT_EQ(menu_ptr != nullptr, c.stays_open);
        if (c.stays_open) {
            std::string want = c.text;
            EXPECT_EQ(text_pos, static_cast<int>(want.size()));
            want.resize(50, ' ');
            EXPECT_EQ(screen_cut(12, 15, 50), want);
            EXPECT_EQ(cursor_col(), 15 + text_pos);
        } else {
            EXPECT_EQ(text_pos, -1);
            EXPECT_EQ(text_row, -1);
            EXPECT_EQ(recorder().row_text(me, 12), "");
        }
    }
}

TEST_F(MenuEngine, KeysBeforeTheFirstDrawingAppearInTheField)
{
    ASSERT_EQ(show_text("Name?", record_text), 0);
    feed_keys("xy");
    EXPECT_EQ(screen_cut(12, 11, 8), "# > xy  ");
    EXPECT_EQ(cursor_col(), 17);
}

TEST_F(MenuEngine, PromptFieldWidth)
{
    struct Case {
        int cols, width;
    } cases[] = {{80, 50}, {59, 50}, {58, 49}, {20, 11}, {14, 5}, {13, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cols);
        menu_test_reset(24, c.cols);
        ASSERT_EQ(show_text("File?", record_text), 0);
        EXPECT_EQ(menu_long, c.width);
    }
}

TEST_F(MenuEngine, FullFieldRefusesKeysWithTheBell)
{
    struct Case {
        int cols, width;
    } cases[] = {{80, 50}, {20, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cols);
        menu_test_reset(24, c.cols);
        ASSERT_EQ(show_text("File?", record_text), 0);
        update_menu();
        const std::string full(c.width, 'k');
        std::string err = capture_stderr([&] { feed_keys(full); });
        EXPECT_EQ(err, "");
        err = capture_stderr([] { feed_keys("zz"); });
        EXPECT_EQ(err, "\a\a");
        EXPECT_EQ(text_pos, c.width);
        feed_keys("\n");
        ASSERT_EQ(texts_seen.size(), 1u);
        EXPECT_EQ(texts_seen.back(), full);
        texts_seen.clear();
    }
}

TEST_F(MenuEngine, MessageClosesOnAnyKey)
{
    for (const char* keys : {" x", "q", "\x1b\x1b"}) {
        SCOPED_TRACE(keys);
        SetUp();
        ASSERT_EQ(show_mesg("Output Terminated", record_key), 0);
        update_menu();
        // W = 17: box 24 wide from 28; one line centred in 20 columns.
        EXPECT_EQ(screen_cut(11, 28, 24), "#  Output Terminated   #");
        EXPECT_EQ(feed_keys(keys), static_cast<int>(std::strlen(keys)) - 1);
        EXPECT_EQ(menu_ptr, nullptr);
        EXPECT_EQ(keys_seen, std::vector<int>{static_cast<unsigned char>(keys[0])});
    }
    SetUp();
    ASSERT_EQ(show_mesg("no action", nullptr), 0);
    feed_keys("a");
    EXPECT_EQ(menu_ptr, nullptr);
}

TEST_F(MenuEngine, RefusedBoxesReportAndKeepTheOldBox)
{
    static menu_item bad_key[] = {line("fine", 'f', record_key), line("tilde", '~', record_key)};
    static menu_item empty[] = {line(""), line(nullptr)};
    struct Case {
        int rows;
        std::function<int()> open;
        const char* message;
    } cases[] = {
        {1, [] { return show_menu(fruit, 5); }, "show_menu: window too small"},
        {1, [] { return show_mesg("hi", nullptr); }, "show_menu: window too small"},
        {2, [] { return show_text("File?", record_text); }, "show_text: window too small"},
        {24, [] { return show_menu(bad_key, 2); }, "show_menu: invalid key"},
        {24, [] { return show_menu(empty, 2); }, "show_menu: menu too small"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        menu_test_reset(c.rows, 80);
        menu_item* before = nullptr;
        if (c.rows > 1) {
            ASSERT_EQ(show_menu(fruit, 5), 0);
            before = menu_ptr;
        }
        int status = 0;
        std::string err = capture_stderr([&] { status = c.open(); });
        EXPECT_EQ(status, -1);
        EXPECT_NE(err.find('\a'), std::string::npos);
        if (c.rows == 1) {
            // No box fits: the report goes to stderr.
            EXPECT_NE(err.find(c.message), std::string::npos);
            EXPECT_EQ(menu_ptr, nullptr);
        } else {
            // The error box opened over the old box.
            ASSERT_NE(menu_ptr, nullptr);
            ASSERT_NE(menu_ptr, before);
            EXPECT_STREQ(menu_ptr[2].item, c.message);
        }
    }
}

// --- yes/no: asked with a callback, answered by the keys fed to the box.

std::vector<int> answers;

void record_answer(int answer)
{
    // The answer comes after the question's box has closed (an error box
    // it had set aside may be back): the taker may open another.
    EXPECT_NE(menu_ptr, yes_no_menu);
    answers.push_back(answer);
}

class YesNo : public MenuEngine {
protected:
    void SetUp() override
    {
        MenuEngine::SetUp();
        answers.clear();
        still = true;
        // Something to wait for, so that a pass does not end the program.
        push_wait_list(fixture_peer("awaited"));
        last_clean = now = std::time(nullptr);
    }
    static inline bool still = true;
    static bool still_open() { return still; }
};

TEST_F(YesNo, Answers)
{
    struct Case {
        const char* keys;
        std::vector<int> answers;
    } cases[] = {
        {"xyz", {'y'}}, {"Y", {'y'}}, {"n", {'n'}}, {"N", {'n'}}, {"\x1b", {'n'}},
        {"a\rYn", {'y'}}, {"k", {}}, {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        SetUp();
        ask_yes_no("Talk to bob@hostb?", still_open, record_answer);
        // Open and drawn at once: W = 16, box 23 wide from column 28,
        // question on row 11, cursor on the blank before the right border.
        ASSERT_TRUE(question_open());
        EXPECT_EQ(screen_cut(11, 28, 23), "# Talk to bob@hostb?  #");
        EXPECT_EQ(feed_keys(c.keys), 0);   // what follows the answer goes with it
        EXPECT_EQ(answers, c.answers);
        if (c.answers.empty()) {
            EXPECT_TRUE(question_open());
            EXPECT_EQ(menu_ptr, yes_no_menu);
            EXPECT_EQ(screen_cut(11, 28, 23), "# Talk to bob@hostb?  #");
            EXPECT_EQ(cursor_row(), 11);
            EXPECT_EQ(cursor_col(), 49);
        } else {
            EXPECT_FALSE(question_open());
            EXPECT_EQ(menu_ptr, nullptr);
            EXPECT_EQ(recorder().row_text(me, 11), "");
        }
    }
}

// The check runs after every pass of the loop: once the question has lost
// its point, it closes with the answer 0 without waiting for a key.
TEST_F(YesNo, MootQuestionClosesByItself)
{
    ask_yes_no("Rering bob?", still_open, record_answer);
    still = false;
    // Due at once: this pass does not wait for the house cleaning.
    alarm(10);
    main_loop_pass();
    alarm(0);
    EXPECT_FALSE(question_open());
    EXPECT_EQ(menu_ptr, nullptr);
    EXPECT_EQ(answers, std::vector<int>{0});

    // Moot already when asked: answered 0 at once, nothing opens.
    ask_yes_no("Rering bob?", still_open, record_answer);
    EXPECT_EQ(answers, (std::vector<int>{0, 0}));
    EXPECT_EQ(menu_ptr, nullptr);
}

// A box opened over the question hides it; when that box closes the
// question is back, and the keys after the closing one go to it in order.
TEST_F(YesNo, BoxOverTheQuestionHidesItUntilItCloses)
{
    ask_yes_no("Rering bob?", still_open, record_answer);
    ASSERT_EQ(show_mesg("Another box", nullptr), 0);
    update_menu();
    EXPECT_EQ(menu_ptr, mesg_menu);
    EXPECT_TRUE(question_open());
    EXPECT_EQ(feed_keys("q"), 0);   // the message takes the first key
    EXPECT_EQ(menu_ptr, yes_no_menu);
    EXPECT_NE(recorder().row_text(me, 11).find("Rering bob?"), std::string::npos);
    EXPECT_EQ(answers, std::vector<int>{});

    ASSERT_EQ(show_mesg("Another box", nullptr), 0);
    EXPECT_EQ(feed_keys("xy"), 1);   // one key per message
    EXPECT_EQ(menu_ptr, yes_no_menu);
    EXPECT_EQ(feed_keys("y"), 0);
    EXPECT_EQ(answers, std::vector<int>{'y'});
}

// The error box gives way to a question: asked over the box, or with an
// error that comes while it shows, the question stays on screen; once it is
// answered the box comes back with every text, and a key closes it.
TEST_F(YesNo, ErrorBoxGivesWayAndComesBack)
{
    const auto shows = [](const std::string& text) {
        for (int row = 0; row < me->window.win_rows; ++row)
            if (screen_row(row).find(text) != std::string::npos)
                return true;
        return false;
    };
    errno = 0;
    capture_stderr([] { show_error("bob@hostb refusing messages"); });
    ASSERT_TRUE(box_gives_way());

    ask_yes_no("Talk to carol@hostc?", still_open, record_answer);
    EXPECT_EQ(menu_ptr, yes_no_menu);
    EXPECT_TRUE(shows("Talk to carol@hostc?"));
    EXPECT_FALSE(shows("refusing messages"));
    capture_stderr([] { show_error("dave@hostd not logged in"); });
    EXPECT_EQ(menu_ptr, yes_no_menu);
    EXPECT_FALSE(shows("not logged in"));

    EXPECT_EQ(feed_keys("y"), 0);
    EXPECT_EQ(answers, std::vector<int>{'y'});
    ASSERT_TRUE(box_gives_way());
    EXPECT_TRUE(shows("bob@hostb refusing messages"));
    EXPECT_TRUE(shows("dave@hostd not logged in"));
    EXPECT_FALSE(shows("Talk to carol"));

    EXPECT_EQ(feed_keys(" "), 0);
    EXPECT_EQ(menu_ptr, nullptr);
    EXPECT_FALSE(shows("refusing messages"));
}

// Questions never nest: a second one asked while the first is open is
// answered 0 at once, and the first stays. Its taker may ask the next.
TEST_F(YesNo, OneQuestionAtATime)
{
    static int second = -1;
    ask_yes_no("First?", still_open, [](int a) {
        answers.push_back(a);
        ask_yes_no("Third?", {}, record_answer);
    });
    ask_yes_no("Second?", still_open, [](int a) { second = a; });
    EXPECT_EQ(second, 0);
    EXPECT_EQ(yes_no_menu[0].item, std::string("First?"));
    feed_keys("n");
    EXPECT_EQ(answers, std::vector<int>{'n'});
    ASSERT_TRUE(question_open());
    EXPECT_EQ(yes_no_menu[0].item, std::string("Third?"));
    feed_keys("y");
    EXPECT_EQ(answers, (std::vector<int>{'n', 'y'}));
    EXPECT_FALSE(question_open());
}

}  // namespace
