// The path of conversation text: what the local user says (typed or written
// by the command runner) reaches every peer before the local window shows
// it, whatever a peer's stream does; a peer's text is in its transcript
// before the screen shows it; a burst of a peer's text is one screen update.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/user.h"
#include "client/menus/command_runner.h"
#include "client/peer/conversation.h"
#include "client/peer/keyboard.h"
#include "client/peer/peer_queue.h"
#include "client/peer/peer_stream.h"
#include "client/screen/transcript.h"
#include "client/screen/window.h"
#include "peer/peer_test_util.h"
#include "support/recording_display.h"

namespace {

// Runs `look` once, at the first drawing call (addch, or flush of a window
// that drew nothing) for `watched`, and passes everything on to the
// recording display.
struct first_draw_watch {
    static inline display_ops_table recorded{};
    static inline user_record* watched = nullptr;
    static inline bool seen = false;
    static inline void (*look)() = nullptr;

    static void install(user_record* who, void (*at_first_draw)())
    {
        if (display_ops.addch != addch)   // not watching already
            recorded = display_ops;
        watched = who;
        seen = false;
        look = at_first_draw;
        display_ops.addch = addch;
        display_ops.flush = flush;
    }
    static void addch(user_record* u, int c)
    {
        note(u);
        recorded.addch(u, c);
    }
    static void flush(user_record* u)
    {
        note(u);
        recorded.flush(u);
    }
    static void note(user_record* u)
    {
        if (u == watched && !seen) {
            seen = true;
            look();
        }
    }
};

const unsigned char* bytes_of(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

class Conversation : public PeerTest {
protected:
    void SetUp() override
    {
        fixture_reset();
        io_len = 0;
        // A send that blocks where it must not would otherwise hang the test.
        alarm(60);
        peers.clear();
        at_draw.clear();
    }
    void TearDown() override
    {
        alarm(0);
        display_kind = DISPLAY_TEST;
        running_process = 0;
        exec_fd = -1;
        PeerTest::TearDown();
    }

    test_peer peer(const char* name, int version_major)
    {
        test_peer p = PeerTest::peer(name, version_major);
        peers.push_back(p);
        return p;
    }

    // What each peer had received when the local window first drew.
    static void snapshot_peers()
    {
        for (const test_peer& p : peers)
            at_draw.push_back(drain(p.far));
    }

    static inline std::vector<test_peer> peers;
    static inline std::vector<std::string> at_draw;
};

// Every kind of peer has the text, in its own encoding, before the local
// echo draws its first character.
TEST_F(Conversation, SaySendsToEveryPeerBeforeTheLocalWindowShows)
{
    peer("ann", 3);   // current kind
    peer("bob", 2);   // older kind
    peer("cat", 0);   // plain talk: the erase mark becomes DEL
    first_draw_watch::install(me, snapshot_peers);

    const std::string text = "hi\xfe!";
    say(me, bytes_of(text), static_cast<int>(text.size()));

    ASSERT_EQ(at_draw.size(), 3u);
    EXPECT_EQ(at_draw[0], "hi\xfe!");
    EXPECT_EQ(at_draw[1], "hi\xfe!");
    EXPECT_EQ(at_draw[2], "hi\x7f!");
    EXPECT_EQ(buffer_row(me, 0), "h!");
    EXPECT_EQ(recorder().calls.back(), "flush");
}

// A peer whose stream is broken and one that is stalled sit in the list
// before a live one: the live peer still gets the text before the echo,
// the echo still shows, nothing is reported and nobody leaves the list
// during the say. The stalled peer is dropped afterwards, where the main
// loop drops it; the broken one stays until its stream is read.
TEST_F(Conversation, FailingPeersMidSayChangeNothingForTheOthers)
{
    test_peer ann = peer("ann", 3);    // live; last on connect_list
    test_peer bob = make_peer("bob", 3);   // stalled
    test_peer cat = make_peer("cat", 0);   // far end closed: sends fail
    fars.push_back(bob.far);
    std::string big(PEER_QUEUE_LIMIT + 64 * 1024, 'x');
    int small = 4096;
    setsockopt(bob.user->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_EQ(peer_write(bob.user, big.data(), big.size()), -2);
    close(cat.far);
    ASSERT_EQ(connect_list, cat.user);

    first_draw_watch::install(me, snapshot_peers);
    display_kind = DISPLAY_NONE;   // reports would go to stderr
    testing::internal::CaptureStderr();
    const std::string text = "still here\n";
    say(me, bytes_of(text), static_cast<int>(text.size()));
    const std::string report = testing::internal::GetCapturedStderr();

    EXPECT_EQ(report, "");
    ASSERT_EQ(at_draw.size(), 1u);
    EXPECT_EQ(at_draw[0], "still here\n") << "ann";
    EXPECT_EQ(buffer_row(me, 0), "still here");
    for (const test_peer& p : {ann, bob, cat})
        EXPECT_TRUE(on_list(connect_list, p.user)) << p.user->user_name;
    EXPECT_EQ(cat.user->stream.stalled, 0);

    testing::internal::CaptureStderr();
    drop_stalled_peers();
    const std::string dropped = testing::internal::GetCapturedStderr();
    EXPECT_NE(dropped.find("bob@hosta is not reading; connection dropped"), std::string::npos)
        << dropped;
    EXPECT_FALSE(on_list(connect_list, bob.user));
    EXPECT_TRUE(on_list(connect_list, cat.user));
}

// The keyboard and the command runner both say: the peer has the text
// before the local window draws it.
TEST_F(Conversation, KeyboardAndCommandRunnerSay)
{
    peer("ann", 3);

    first_draw_watch::install(me, snapshot_peers);
    std::string keys = "typed\r";
    my_input(me, reinterpret_cast<unsigned char*>(keys.data()), static_cast<int>(keys.size()));
    ASSERT_EQ(at_draw.size(), 1u);
    EXPECT_EQ(at_draw[0], "typed\n");

    int out[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, out), 0);
    fars.push_back(out[0]);
    fars.push_back(out[1]);
    running_process = 1;
    exec_fd = out[0];
    send_bytes(out[1], "$ ls\r\n");
    at_draw.clear();
    first_draw_watch::install(me, snapshot_peers);
    exec_input(exec_fd);
    ASSERT_EQ(at_draw.size(), 1u);
    EXPECT_EQ(at_draw[0], "$ ls\r\n");
    EXPECT_EQ(buffer_row(me, 1), "$ ls");
}

// A command's output: a plain talk peer gets its text alone, one line feed
// per line end, even when a sequence is cut between two reads; the other
// kinds get every byte. Typed text afterwards goes as it always did, even
// after a command that ended inside a sequence.
TEST_F(Conversation, ACommandsOutputReachesPlainTalkPeersAsText)
{
    test_peer ann = peer("ann", 3);
    test_peer bob = peer("bob", 2);
    test_peer cat = peer("cat", 0);
    running_process = 1;
    const std::string first = "\x1b[?2004h# ls /\r\nbin\x1b[", second = "0m  boot\r\n\x1b]0;ti";
    say(me, bytes_of(first), static_cast<int>(first.size()));
    say(me, bytes_of(second), static_cast<int>(second.size()));
    EXPECT_EQ(drain(cat.far), "# ls /\nbin  boot\n");
    EXPECT_EQ(drain(ann.far), first + second);
    EXPECT_EQ(drain(bob.far), first + second);

    running_process = 0;
    const std::string typed = "x\xfe";
    say(me, bytes_of(typed), static_cast<int>(typed.size()));
    EXPECT_EQ(drain(cat.far), "x\x7f");
}

std::string file_text(int fd)
{
    std::string out;
    char buf[1024];
    ssize_t n;
    for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// A peer's finished lines are in its output file before the screen is
// brought up to date, whether the run comes through read_user or hear.
TEST_F(Conversation, HearWritesTheTranscriptBeforeTheScreenUpdates)
{
    static int file;
    static std::string at_flush;
    struct Case {
        const char* what;
        bool through_read_user;
    };
    for (const Case c : {Case{"hear", false}, Case{"read_user", true}}) {
        fixture_reset();
        peers.clear();
        test_peer bob = peer("bob", 3);
        file = memfd_create("transcript", 0);
        transcript_start(bob.user, dup(file));
        at_flush.clear();
        first_draw_watch::install(bob.user, [] {});
        display_ops.flush = [](user_record* u) {
            if (u == first_draw_watch::watched)
                at_flush = file_text(file);
            first_draw_watch::recorded.flush(u);
        };

        const std::string text = "one\ntwo";
        if (c.through_read_user) {
            send_bytes(bob.far, text);
            read_user(bob.user->fd);
        } else {
            hear(bob.user, bytes_of(text), static_cast<int>(text.size()));
        }
        EXPECT_EQ(at_flush, "one\n") << c.what;
        EXPECT_EQ(buffer_row(bob.user, 1), "two") << c.what;

        // The local user's text never feeds a peer's transcript.
        say(me, bytes_of(std::string("mine\n")), 5);
        transcript_stop(bob.user);
        EXPECT_EQ(file_text(file), "one\ntwo\n") << c.what;
        close(file);
    }
}

// A full read with more text waiting only stages the window; the read that
// ends the burst updates the screen once, and flushing is no longer held.
TEST_F(Conversation, BurstOfAPeersTextIsOneScreenUpdate)
{
    test_peer bob = peer("bob", 3);
    const std::string text(READ_BUF_SIZE + 100, 'a');
    send_bytes(bob.far, text);

    recorder().clear_calls();
    read_user(bob.user->fd);
    EXPECT_EQ(recorder().count("flush"), 0);
    EXPECT_GT(recorder().count("stage"), 0);
    EXPECT_EQ(recorder().count("update"), 0);

    recorder().clear_calls();
    read_user(bob.user->fd);
    EXPECT_EQ(recorder().count("stage"), 0);
    ASSERT_GT(recorder().count("update"), 0);
    EXPECT_EQ(recorder().calls.back(), "update");

    recorder().clear_calls();
    flush_term(bob.user);
    EXPECT_EQ(recorder().calls, std::vector<std::string>{"flush"});
}

}  // namespace
