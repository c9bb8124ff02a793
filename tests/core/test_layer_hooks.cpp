// The core layer on its own (this test links nothing above it): the hooks
// through which it reaches the layers above, with their defaults and in the
// order the exit and the error reports use them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/timing.h"
#include "client/core/user.h"

namespace {

std::string calls;   // what the hooks below were asked to do, in order

void say(const char* what)
{
    calls += what;
    if (write(2, what, std::char_traits<char>::length(what)) < 0)
        calls += "?";
}

class LayerHooksTest : public testing::Test {
protected:
    void SetUp() override
    {
        saved_errors = error_hooks;
        saved_loop = loop_hooks;
        timing.error_pause_seconds = 0;
        calls.clear();
    }
    void TearDown() override
    {
        error_hooks = saved_errors;
        loop_hooks = saved_loop;
    }
    error_hook_table saved_errors{};
    loop_hook_table saved_loop{};
};

TEST_F(LayerHooksTest, BailRunsTheExitStepsInOrder)
{
    exit_steps.end_display = [] { say("display "); };
    exit_steps.end_command = [] { say("command "); };
    exit_steps.end_auto = [] { say("auto"); };
    EXPECT_EXIT(bail(3), testing::ExitedWithCode(3), "^display command auto$");
}

TEST_F(LayerHooksTest, WithoutADisplayReportsGoToStderr)
{
    testing::internal::CaptureStderr();
    errno = 0;
    show_error("core alone");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\acore alone\n");
}

// With a display, a report opens the box, draws it and returns: nothing
// waits for the key that dismisses it, and a second report goes to the
// box too. A failed box falls back to stderr.
TEST_F(LayerHooksTest, ReportsOpenTheBoxAndReturn)
{
    static int box_status;
    error_hooks.display = [] { return 1; };
    error_hooks.show_box = [](const char* text, const char*) {
        calls += std::string("box:") + text + " ";
        return box_status;
    };
    error_hooks.draw_box = [] { calls += "draw "; };

    testing::internal::CaptureStderr();
    errno = 0;
    box_status = 0;
    show_error("first");
    show_error("second");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\a\a");
    EXPECT_EQ(calls, "box:first draw box:second draw ");

    calls.clear();
    box_status = -1;
    testing::internal::CaptureStderr();
    show_error("third");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\a\ashow_error: show_error_menu() failed\n"
              "\athird\n");
    EXPECT_EQ(calls, "box:third ");
}

struct busy_case {
    bool overlay_open;
    bool questions_waiting;
    bool nothing_left;
};

TEST_F(LayerHooksTest, NothingLeftAsksTheLayersAbove)
{
    ASSERT_EQ(connect_list, nullptr);
    ASSERT_EQ(wait_list, nullptr);
    EXPECT_TRUE(nothing_left());   // the defaults: nothing open above
    static busy_case now;
    loop_hooks.overlay_open = [] { return now.overlay_open; };
    loop_hooks.questions_waiting = [] { return now.questions_waiting; };
    for (const busy_case& c : {busy_case{false, false, true}, busy_case{true, false, false},
                               busy_case{false, true, false}, busy_case{true, true, false}}) {
        now = c;
        SCOPED_TRACE(testing::Message() << c.overlay_open << c.questions_waiting);
        EXPECT_EQ(nothing_left(), c.nothing_left);
    }
}

}  // namespace
