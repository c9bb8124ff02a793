// Questions about calls: asked one at a time when no box is open, merged
// per party, closed by themselves once moot; the answer comes back by
// callback, and the peers' text is read while a question is open.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/menus/menu_engine.h"
#include "client/menus/menus.h"
#include "client/peer/keyboard.h"
#include "client/peer/peer_stream.h"
#include "client/peer/questions.h"
#include "client/screen/window.h"
#include "peer/peer_test_util.h"
#include "support/recording_display.h"

namespace {

class Questions : public PeerTest {
protected:
    void SetUp() override
    {
        PeerTest::SetUp();
        last_clean = now = std::time(nullptr);   // no house cleaning due
        alarm(30);   // a pass that waits where it must not would hang
    }
    void TearDown() override
    {
        alarm(0);
        PeerTest::TearDown();
    }

    static std::string question()
    {
        return menu_ptr == yes_no_menu ? yes_no_menu[0].item : "";
    }
    static void answer(unsigned char key) { my_input(me, &key, 1); }

    std::vector<unsigned char> pkt = std::vector<unsigned char>(92, 0);
};

TEST_F(Questions, AskedOneAtATimeWhileThePeersTalk)
{
    test_peer bob = peer("bob", 3);
    add_fd(bob.user->fd, read_user);
    defer_import(bob.user, pkt.data(), 92, "ann", "127.0.0.2", inet_addr("127.0.0.2"));
    defer_notice("carl", "127.0.0.3", inet_addr("127.0.0.3"));
    // The same: merged.
    defer_import(bob.user, pkt.data(), 92, "ann", "127.0.0.2", inet_addr("127.0.0.2"));
    EXPECT_EQ(question(), "");   // asked by the loop, not where it came from

    main_loop_pass();
    EXPECT_EQ(question(), "Import ann@127.0.0.2?");
    // The peer's text is read and shown while the question waits.
    send_bytes(bob.far, "hi");
    main_loop_pass();
    EXPECT_EQ(buffer_row(bob.user, 0), "hi");
    EXPECT_EQ(question(), "Import ann@127.0.0.2?");

    answer('n');
    EXPECT_EQ(question(), "");
    main_loop_pass();
    EXPECT_EQ(question(), "Talk to carl@127.0.0.3?");
    answer('n');
    EXPECT_FALSE(questions_waiting());
    EXPECT_EQ(wait_list, nullptr);
}

// A question whose point is gone closes without a key and is not asked
// again: the sender of an import leaves, the caller of a notice connects.
TEST_F(Questions, MootQuestionsCloseByThemselves)
{
    struct Case {
        const char* what;
        bool import;
    } cases[] = {{"import, sender gone", true}, {"notice, caller connected", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_peer bob = peer("bob", 3);
        if (c.import)
            defer_import(bob.user, pkt.data(), 92, "ann", "127.0.0.2", inet_addr("127.0.0.2"));
        else
            defer_notice("ann", "127.0.0.1", inet_addr("127.0.0.1"));
        main_loop_pass();
        ASSERT_TRUE(question_open());

        if (c.import)
            free_user(bob.user);
        else
            peer("ann", 3);
        main_loop_pass();
        EXPECT_FALSE(question_open());
        EXPECT_EQ(menu_ptr, nullptr);
        EXPECT_FALSE(questions_waiting());
        SetUp();
    }
}

// A question is asked over an open error box, which comes back once it is
// answered; a box the user opened (the main menu) keeps it waiting.
TEST_F(Questions, ErrorBoxGivesWayToAQuestionAndComesBack)
{
    struct Case {
        const char* what;
        void (*open)();
        bool asked_at_once;
    } cases[] = {
        {"error box",
         [] {
             errno = 0;
             show_error("bob@hostb refusing messages");
         },
         true},
        {"main menu", [] { ASSERT_EQ(show_main_menu(), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer("bob", 3);   // someone to talk to: the loop goes on
        c.open();
        menu_item* const box = menu_ptr;
        defer_notice("carl", "127.0.0.3", inet_addr("127.0.0.3"));
        serve_deferred_questions();   // what each pass of the loop does
        EXPECT_EQ(question(), c.asked_at_once ? "Talk to carl@127.0.0.3?" : "");
        if (c.asked_at_once) {
            answer('n');
            EXPECT_EQ(menu_ptr, box);   // back, with its text
            EXPECT_STREQ(menu_ptr[2].item, "bob@hostb refusing messages");
        }
        kill_menu();
        serve_deferred_questions();
        if (!c.asked_at_once) {
            EXPECT_EQ(question(), "Talk to carl@127.0.0.3?");
            answer('n');
        }
        EXPECT_FALSE(questions_waiting());
        SetUp();
    }
}

}  // namespace
