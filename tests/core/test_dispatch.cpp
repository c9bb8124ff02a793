// Descriptor registry, one pass of the main loop, paused descriptors and
// full_read, driven with pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/startup.h"
#include "client/core/user.h"
#include "client/menus/menu_engine.h"
#include "client/peer/keyboard.h"
#include "client/screen/window.h"
#include "support/client_fixture.h"

namespace {

struct pipe_end {
    int rd = -1, wr = -1;
};

// Pipes whose read ends are readable, plus a log of callbacks.
class DispatchTest : public testing::Test {
protected:
    void SetUp() override
    {
        fixture_reset();
        // Something to wait for, so that the pass does not end the program.
        awaited = fixture_peer("awaited");
        push_wait_list(awaited);
        display_kind = DISPLAY_NONE;   // reports go to stderr
        calls.clear();
        actions.clear();
        user_winch = 0;   // the new peer asks for no menu refresh here
        last_clean = now = std::time(nullptr);   // no house cleaning due
        // A loop that waits where it must not would otherwise hang the test.
        alarm(60);
    }
    void TearDown() override
    {
        alarm(0);
        display_kind = DISPLAY_TEST;
        for (auto& p : pipes) {
            close(p.rd);
            close(p.wr);
        }
        fixture_reset();
    }

    pipe_end& make_pipe(int bytes)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        pipes.push_back({fds[0], fds[1]});
        for (int i = 0; i < bytes; i++)
            EXPECT_EQ(write(fds[1], "x", 1), 1);
        return pipes.back();
    }

    static void record(int fd)
    {
        char c;
        // A callback made without data to read is a fault of the loop.
        if (read(fd, &c, 1) != 1)
            calls.push_back(-fd);
        else
            calls.push_back(fd);
        auto it = actions.find(fd);
        if (it != actions.end())
            it->second(fd);
    }

    static inline std::vector<int> calls;
    static inline std::map<int, void (*)(int)> actions;
    static inline int removed_fd = -1;
    std::deque<pipe_end> pipes;   // references stay valid as it grows
    user_record* awaited = nullptr;
};

std::string capture_report(void (*fn)(int), int arg)
{
    testing::internal::CaptureStderr();
    fn(arg);
    return testing::internal::GetCapturedStderr();
}

TEST_F(DispatchTest, RangeErrorsRegisterNothing)
{
    for (int fd : {-1, MAX_FDS, 1000}) {
        SCOPED_TRACE(fd);
        std::string out = capture_report([](int f) { add_fd(f, record); }, fd);
        EXPECT_EQ(out, "\aadd_fd: descriptor out of range\n");
        EXPECT_FALSE(fd_registered(fd));
        out = capture_report(remove_fd, fd);
        EXPECT_EQ(out, "\aremove_fd: descriptor out of range\n");
    }
    // The edges of the table are accepted.
    add_fd(0, record);
    add_fd(MAX_FDS - 1, record);
    EXPECT_TRUE(fd_registered(0));
    EXPECT_TRUE(fd_registered(MAX_FDS - 1));
    remove_fd(MAX_FDS - 1);
    remove_fd(0);
    EXPECT_FALSE(fd_registered(MAX_FDS - 1));
    EXPECT_FALSE(fd_registered(0));
}

TEST_F(DispatchTest, PassCallsReadyDescriptorsInAscendingOrder)
{
    pipe_end& a = make_pipe(1);
    pipe_end& idle = make_pipe(0);
    pipe_end& b = make_pipe(1);
    add_fd(b.rd, record);
    add_fd(idle.rd, record);
    add_fd(a.rd, record);
    main_loop_pass();
    EXPECT_EQ(calls, (std::vector<int>{a.rd, b.rd}));
}

TEST_F(DispatchTest, RemovedDescriptorIsSkippedInTheSamePass)
{
    pipe_end& low = make_pipe(1);
    pipe_end& high = make_pipe(1);
    add_fd(low.rd, record);
    add_fd(high.rd, record);
    removed_fd = high.rd;
    actions[low.rd] = [](int) { remove_fd(removed_fd); };
    main_loop_pass();
    EXPECT_EQ(calls, std::vector<int>{low.rd});
    EXPECT_FALSE(fd_registered(high.rd));
    // Next pass: still readable, but no longer registered.
    pipe_end& tick = make_pipe(1);
    add_fd(tick.rd, record);
    main_loop_pass();
    EXPECT_EQ(calls, (std::vector<int>{low.rd, tick.rd}));
}

TEST_F(DispatchTest, DispatchReadyHonoursRemovalToo)
{
    pipe_end& low = make_pipe(1);
    pipe_end& high = make_pipe(1);
    add_fd(low.rd, record);
    add_fd(high.rd, record);
    removed_fd = high.rd;
    actions[low.rd] = [](int) { remove_fd(removed_fd); };
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(low.rd, &ready);
    FD_SET(high.rd, &ready);
    dispatch_ready(&ready, 2);
    EXPECT_EQ(calls, std::vector<int>{low.rd});
}

TEST_F(DispatchTest, NewCallbackReplacesOld)
{
    pipe_end& p = make_pipe(1);
    add_fd(p.rd, [](int) { calls.push_back(-1000); });
    add_fd(p.rd, record);
    main_loop_pass();
    EXPECT_EQ(calls, std::vector<int>{p.rd});
}

// A paused descriptor keeps its callback but is left out of the waits: its
// bytes stay in the pipe until it resumes, also when an earlier callback of
// the same pass paused it.
TEST_F(DispatchTest, PausedDescriptorWaitsForResume)
{
    static pipe_end pauser, paused_one;
    pauser = make_pipe(1);
    paused_one = make_pipe(2);
    add_fd(pauser.rd, record);
    add_fd(paused_one.rd, record);
    if (!(pauser.rd < paused_one.rd))
        GTEST_SKIP() << "pipes not in creation order";
    actions[pauser.rd] = [](int) { pause_fd(paused_one.rd); };

    main_loop_pass();
    EXPECT_EQ(calls, std::vector<int>{pauser.rd});
    EXPECT_TRUE(fd_paused(paused_one.rd));
    EXPECT_TRUE(fd_registered(paused_one.rd));

    // Paused, the descriptor does not end the wait: a timer does.
    static bool fired;
    fired = false;
    add_timer([] { return fired ? -1L : 20L; }, [] { fired = true; });
    main_loop_pass();
    EXPECT_TRUE(fired);
    EXPECT_EQ(calls, std::vector<int>{pauser.rd});

    resume_fd(paused_one.rd);
    main_loop_pass();
    EXPECT_EQ(calls, (std::vector<int>{pauser.rd, paused_one.rd}));

    // Removing forgets the pause; pausing what is not registered does
    // nothing.
    pause_fd(paused_one.rd);
    remove_fd(paused_one.rd);
    EXPECT_FALSE(fd_paused(paused_one.rd));
    pause_fd(paused_one.rd);
    EXPECT_FALSE(fd_paused(paused_one.rd));
}

TEST_F(DispatchTest, ClosedRegisteredDescriptorIsReportedAndDropped)
{
    pipe_end& p = make_pipe(0);
    add_fd(p.rd, record);
    testing::internal::CaptureStderr();   // before the close: it opens descriptors
    close(p.rd);
    main_loop_pass();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("main_loop: select failed: "), std::string::npos) << out;
    EXPECT_FALSE(fd_registered(p.rd));
    p.rd = -1;
}

TEST_F(DispatchTest, PassEndsTheProgramWhenNothingIsLeft)
{
    unlink_user(awaited);
    EXPECT_EXIT(main_loop_pass(), testing::ExitedWithCode(0), "");
}

// A hang-up that came while a callback was busy ends the program with its
// own status even when the pass would otherwise end it normally.
TEST_F(DispatchTest, PendingSignalWinsOverNormalEnd)
{
    unlink_user(awaited);
    EXPECT_EXIT(
        {
            install_signals();
            raise(SIGHUP);
            main_loop_pass();
        },
        testing::ExitedWithCode(3), "");
}

TEST_F(DispatchTest, FullRead)
{
    struct read_case {
        const char* label;
        std::string sent;
        bool close_after;
        std::size_t want;
        int result;
    };
    const read_case cases[] = {
        {"whole record", "abc", false, 3, 0},
        {"record and more", "abcdef", false, 3, 0},
        {"short record, then closed", "ab", true, 3, -1},
        {"nothing, then closed", "", true, 3, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], c.sent.data(), c.sent.size()),
                  static_cast<ssize_t>(c.sent.size()));
        if (c.close_after)
            close(fds[1]);
        char buf[8] = {};
        EXPECT_EQ(full_read(fds[0], buf, c.want), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(buf, c.want), c.sent.substr(0, c.want));
        }
        close(fds[0]);
        if (!c.close_after)
            close(fds[1]);
    }
}

// A record that arrives in pieces is collected across reads.
TEST_F(DispatchTest, FullReadCollectsPieces)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        for (const char* piece : {"ab", "cd", "e"}) {
            usleep(20000);
            if (write(fds[1], piece, std::strlen(piece)) < 0)
                _exit(1);
        }
        _exit(0);
    }
    close(fds[1]);
    char buf[6] = {};
    EXPECT_EQ(full_read(fds[0], buf, 5), 0);
    EXPECT_STREQ(buf, "abcde");
    close(fds[0]);
    waitpid(child, nullptr, 0);
}

}  // namespace
