// Sends to peers that stop reading: the bytes wait in the peer's queue in
// order, a live peer keeps getting everything, and a peer whose queue passes
// the limit is dropped with a report. Peers are socketpairs with a small send
// buffer, so the far end fills after a few KiB when the test does not read it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/user.h"
#include "client/screen/interpreter.h"
#include "client/peer/keyboard.h"
#include "client/peer/peer_queue.h"
#include "client/peer/peer_stream.h"
#include "client/screen/region.h"
#include "client/screen/window.h"
#include "peer/peer_test_util.h"

namespace {

class PeerQueue : public PeerTest {
protected:
    void SetUp() override
    {
        fixture_reset();
        last_clean = now = std::time(nullptr);   // no house cleaning in a pass
        // A send that blocks where it must not would otherwise hang the test.
        alarm(60);
    }
    void TearDown() override
    {
        alarm(0);
        display_kind = DISPLAY_TEST;
        PeerTest::TearDown();
    }

    test_peer peer(const char* name, int version_major)
    {
        test_peer p = PeerTest::peer(name, version_major);
        int small = 4096;
        setsockopt(p.user->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        return p;
    }

    // Reads what the far end has, lets the queue send more, until the queue
    // is empty and nothing more arrives.
    static void pump(const test_peer& p, std::string& got)
    {
        for (;;) {
            std::string more = drain(p.far);
            got += more;
            if (p.user->stream.queue_len > 0)
                flush_peer(p.user->fd);
            else if (more.empty())
                return;
        }
    }

    static void say(const std::string& text)
    {
        send_users(me, reinterpret_cast<const unsigned char*>(text.data()),
                   static_cast<int>(text.size()));
    }
};

// Numbered lines, so that a lost or reordered piece shows.
std::string numbered(int from, int count)
{
    std::string s;
    char line[32];
    for (int i = from; i < from + count; i++) {
        std::snprintf(line, sizeof line, "line %06d\n", i);
        s += line;
    }
    return s;
}

}  // namespace

// Text, packets and the window dump sent while the peer reads nothing all
// wait in the queue and arrive in the order they were sent.
TEST_F(PeerQueue, QueuedBytesArriveInOrder)
{
    test_peer tom = peer("tom", 3);
    show_input(me, reinterpret_cast<const unsigned char*>("hello"), 5);

    std::string expected;
    const std::string first = numbered(0, 2000);
    say(first);
    expected += first;
    send_size_oob(tom.user->fd, OOB_MY_SIZE, 24, 80);
    expected += bytes({OOB_MARK, 8, OOB_MY_SIZE, 0, 0, 0, 0, 24, 0, 80});
    const std::string second = numbered(2000, 2000);
    say(second);
    expected += second;
    spew_term(me, tom.user->fd, me->window.win_rows, me->window.win_cols);
    expected += "hello";

    EXPECT_GT(tom.user->stream.queue_len, 0);
    EXPECT_TRUE(write_fd_registered(tom.user->fd));

    std::string got;
    pump(tom, got);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(tom.user->stream.queue_len, 0);
    EXPECT_FALSE(write_fd_registered(tom.user->fd));
    EXPECT_EQ(tom.user->stream.stalled, 0);
    EXPECT_TRUE(on_list(connect_list, tom.user));
}

// A peer that never reads is dropped once its queue passes the limit, with
// a report naming it; the peer that reads gets every byte, in order, and
// stays.
TEST_F(PeerQueue, StalledPeerIsDroppedAndTheOtherGetsEverything)
{
    test_peer bob = peer("bob", 3);     // stops reading
    test_peer ann = peer("ann", 0);     // a plain talk peer that reads
    const int bob_fd = bob.user->fd;

    std::string sent, got;
    int line = 0;
    while (static_cast<int>(sent.size()) < PEER_QUEUE_LIMIT + 128 * 1024) {
        const std::string chunk = numbered(line, 300);
        line += 300;
        say(chunk);
        sent += chunk;
        pump(ann, got);
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(bob.user->stream.stalled, 1);
    EXPECT_EQ(bob.user->stream.queue_len, 0);
    EXPECT_FALSE(write_fd_registered(bob_fd));
    // Marked only: the record stays until it is safe to drop it.
    EXPECT_TRUE(on_list(connect_list, bob.user));

    display_kind = DISPLAY_NONE;   // reports go to stderr
    testing::internal::CaptureStderr();
    drop_stalled_peers();
    const std::string report = testing::internal::GetCapturedStderr();
    display_kind = DISPLAY_TEST;

    EXPECT_NE(report.find("bob@hosta is not reading; connection dropped\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("ann@hosta"), std::string::npos) << report;
    EXPECT_FALSE(on_list(connect_list, bob.user));
    EXPECT_EQ(fd_to_user[bob_fd], nullptr);
    EXPECT_TRUE(on_list(connect_list, ann.user));

    // bob's stream was closed: what it had in its socket, then the end.
    fcntl(bob.far, F_SETFL, 0);
    char buf[65536];
    ssize_t n;
    while ((n = read(bob.far, buf, sizeof buf)) > 0) {
    }
    EXPECT_EQ(n, 0);

    // ann goes on receiving.
    say("still here\n");
    got.clear();
    pump(ann, got);
    EXPECT_EQ(got, "still here\n");
}

// The main loop sends the queue as the peer's socket takes it, and drops a
// stalled peer at the end of its pass.
TEST_F(PeerQueue, MainLoopDrainsQueuesAndDropsStalledPeers)
{
    test_peer ann = peer("ann", 3);
    test_peer bob = peer("bob", 3);
    const std::string text = numbered(0, 3000);
    say(text);
    ASSERT_GT(ann.user->stream.queue_len, 0);

    std::string big(PEER_QUEUE_LIMIT + 64 * 1024, 'x');
    EXPECT_EQ(peer_write(bob.user, big.data(), big.size()), -2);
    EXPECT_EQ(bob.user->stream.stalled, 1);
    EXPECT_EQ(peer_write(bob.user, "y", 1), -2);   // nothing more for bob

    display_kind = DISPLAY_NONE;
    testing::internal::CaptureStderr();
    std::string got;
    for (int pass = 0; pass < 10000 && ann.user->stream.queue_len > 0; pass++) {
        got += drain(ann.far);
        last_clean = std::time(nullptr);
        main_loop_pass();
    }
    got += drain(ann.far);
    const std::string report = testing::internal::GetCapturedStderr();
    display_kind = DISPLAY_TEST;

    EXPECT_EQ(got, text);
    EXPECT_FALSE(write_fd_registered(ann.user->fd));
    EXPECT_NE(report.find("bob@hosta is not reading; connection dropped"), std::string::npos)
        << report;
    EXPECT_FALSE(on_list(connect_list, bob.user));
    EXPECT_TRUE(on_list(connect_list, ann.user));
}

// A stream whose far end is gone: nothing is queued, nobody is marked, and
// a packet send reports the failure; a record freed with bytes queued leaves
// no write interest behind for a later descriptor of the same number.
TEST_F(PeerQueue, BrokenStreamsAndFreedRecordsLeaveNothingBehind)
{
    test_peer gone = peer("gone", 3);
    close(gone.far);
    fars.erase(fars.begin());
    say("hello?");
    EXPECT_EQ(gone.user->stream.queue_len, 0);
    EXPECT_EQ(gone.user->stream.stalled, 0);
    EXPECT_FALSE(write_fd_registered(gone.user->fd));

    display_kind = DISPLAY_NONE;
    testing::internal::CaptureStderr();
    send_size_oob(gone.user->fd, OOB_MY_SIZE, 24, 80);
    const std::string report = testing::internal::GetCapturedStderr();
    display_kind = DISPLAY_TEST;
    EXPECT_NE(report.find("send_oob: write failed"), std::string::npos) << report;

    test_peer full = peer("full", 3);
    const int fd = full.user->fd;
    say(numbered(0, 2000));
    ASSERT_TRUE(write_fd_registered(fd));
    free_user(full.user);
    EXPECT_FALSE(write_fd_registered(fd));
}
