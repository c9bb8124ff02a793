#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/resolver.h"
#include "client/peer/peer_requests.h"
#include "client/peer/peer_stream.h"
#include "client/screen/transcript.h"
#include "client/peer/questions.h"
#include "peer_test_util.h"
#include "support/sockets.h"
#include "support/recording_display.h"

namespace {

class PeerStream : public PeerTest {
protected:
    // The peer sends `data`; read_user takes one read of it.
    void feed(const test_peer& p, const std::string& data)
    {
        send_bytes(p.far, data);
        read_user(p.user->fd);
    }

    // The text shown in the user's window so far (one row).
    static std::string shown(const user_record* u) { return buffer_row(u, 0); }
};

std::string size_packet(char type, int rows, int cols)
{
    return bytes({OOB_MARK, 8, type, 0, 0, 0, rows >> 8, rows & 0xFF, cols >> 8, cols & 0xFF});
}

// What collect_packet hands to its handler, packet by packet.
std::vector<std::string> delivered;
void record_packet(user_record* u, unsigned char* pkt)
{
    delivered.emplace_back(reinterpret_cast<char*>(pkt), u->stream.pkt_ptr - u->stream.pkt_buf);
}

}  // namespace

// Text and packets of a current-kind peer as the output file sees them:
// exactly the text, markers and packets removed, in order, whatever the read
// boundaries. Each case is a list of reads.
TEST_F(PeerStream, CurrentKindFramingAcrossReads)
{
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"doubled marker is one text byte ('?' outside UTF-8)", {bytes({'a', 0xFD, 0xFD, 'b'})}, "a?b"},
        {"marker then 0xFE / 0xFF is that byte (0xFE erases)", {bytes({'a', 0xFD, 0xFE, 0xFD, 0xFF})},
         ""},
        {"empty packet: nothing, then text", {bytes({'x', 0xFD, 0, 'y'})}, "xy"},
        {"marker ends a read, length starts the next", {bytes({'a', 0xFD}), size_packet('z', 30, 100).substr(1) + "b"},
         "ab"},
        {"marker ends a read, text byte above 252 follows", {bytes({'a', 0xFD}), bytes({0xFD, 'c'})},
         "a?c"},
        {"marker ends a read, empty packet follows", {bytes({'a', 0xFD}), bytes({0, 'c'})}, "ac"},
        {"packet split over three reads", {"q" + size_packet('z', 30, 100).substr(0, 3),
                                           size_packet('z', 30, 100).substr(3, 4),
                                           size_packet('z', 30, 100).substr(7) + "r"},
         "qr"},
        {"bytes of the older kind are text here", {bytes({'a', 0x83, 'b'})}, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture_reset();
        test_peer p = peer("bob", 3);
        for (const std::string& r : c.reads)
            feed(p, r);
        EXPECT_EQ(shown(p.user), c.text);
        EXPECT_EQ(p.user->stream.pkt_left, 0);
        EXPECT_EQ(p.user->stream.oob_pending, 0);
    }
}

TEST_F(PeerStream, SplitSizePacketAppliedOnce)
{
    test_peer p = peer("bob", 3);
    const std::string pkt = size_packet('z', 30, 100);
    feed(p, pkt.substr(0, 1));
    EXPECT_EQ(p.user->stream.oob_pending, 1);
    feed(p, pkt.substr(1, 5));
    EXPECT_EQ(p.user->stream.param.rows, 0);
    feed(p, pkt.substr(6));
    EXPECT_EQ(p.user->stream.param.rows, 30);
    EXPECT_EQ(p.user->stream.param.cols, 100);
}

TEST_F(PeerStream, CollectedPacketDeliveredOnceWhole)
{
    test_peer p = peer("bob", 0);
    delivered.clear();
    collect_packet(p.user, 10, record_packet);
    feed(p, "0123");
    feed(p, "45");
    EXPECT_TRUE(delivered.empty());
    feed(p, "6789tail");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], "0123456789");
    EXPECT_EQ(shown(p.user), "tail");
}

TEST_F(PeerStream, PacketBufferGrowsForLongPackets)
{
    test_peer p = peer("bob", 0);
    delivered.clear();
    collect_packet(p.user, 8, record_packet);
    feed(p, "abcdefgh");
    collect_packet(p.user, 300, record_packet);
    EXPECT_GE(p.user->stream.pkt_size, 300);
    std::string big(300, 'x');
    feed(p, big.substr(0, 200));
    feed(p, big.substr(200));
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1], big);
}

TEST_F(PeerStream, OlderKindPacketStartsInsideText)
{
    test_peer p = peer("old", 2);
    // An import request naming the local user: no question, no reply.
    def_flags &= ~FLAG_IMPORT;
    unsigned char pkt[V2_PKT_SIZE];
    fill_v2_packet(pkt, V2_IMPORT, "me", "127.0.0.1");
    std::string stream = "ab" + std::string(reinterpret_cast<char*>(pkt), 40);
    feed(p, stream);
    feed(p, std::string(reinterpret_cast<char*>(pkt) + 40, V2_PKT_SIZE - 40) + "cd");
    EXPECT_EQ(shown(p.user), "abcd");
    EXPECT_EQ(drain(p.far), "");
    EXPECT_TRUE(on_list(connect_list, p.user));
}

TEST_F(PeerStream, PlainTalkPeerSendsOnlyText)
{
    test_peer p = peer("talk", 0);
    feed(p, bytes({'a', 0xFD, 5, 0x83, 'b'}));
    EXPECT_EQ(shown(p.user), "a?b");   // nothing taken as a packet
}

// A connected party's stream ends: it is no party any more, but its window
// stays with its text, its unfinished line reaches its output file, and the
// local window names it. A record still being called just goes.
TEST_F(PeerStream, EndOfStreamKeepsAConnectedPartysWindow)
{
    for (bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "connected" : "being called");
        fixture_reset();
        test_peer p = make_peer("bob", 3, connected);
        int file[2];
        ASSERT_EQ(pipe2(file, O_NONBLOCK), 0);
        transcript_start(p.user, file[1]);
        feed(p, "bye now");
        close(p.far);
        read_user(p.user->fd);

        EXPECT_EQ(connect_list, nullptr);
        EXPECT_EQ(wait_list, nullptr);
        EXPECT_EQ(user_list, me);
        EXPECT_EQ(gone_list, connected ? p.user : nullptr);
        if (connected) {
            EXPECT_TRUE(recorder().windows[p.user].open);
            EXPECT_EQ(buffer_row(p.user, 0), "bye now");
            EXPECT_EQ(p.user->out_fd, 0);
            EXPECT_NE(recorder().row_text(me, 1).find("[bob@hosta left]"), std::string::npos);
        }
        char got[32] = {};
        EXPECT_EQ(read(file[0], got, sizeof got - 1), 8);
        EXPECT_STREQ(got, "bye now\n");
        close(file[0]);
    }
}

TEST_F(PeerStream, FailingOutputFileIsClosedTextStillShown)
{
    test_peer p = peer("bob", 3);
    int ro = open("/dev/null", O_RDONLY);   // every write fails
    transcript_start(p.user, ro);
    feed(p, "xy\n");
    EXPECT_EQ(p.user->out_fd, 0);
    EXPECT_EQ(fcntl(ro, F_GETFD), -1);   // closed
    EXPECT_EQ(buffer_row(p.user, 0), "xy");
}

TEST_F(PeerStream, SizeAndFlagsPackets)
{
    struct Case {
        const char* what;
        std::string packet;
        std::uint16_t rows, cols, my_rows, my_cols;
        std::uint32_t flags;   // 0: unchanged
    };
    const std::uint32_t start_flags = FLAG_SCROLL;
    const std::vector<Case> cases = {
        {"my size", size_packet('z', 30, 100), 30, 100, 0, 0, 0},
        {"your size", size_packet('y', 12, 40), 0, 0, 12, 40, 0},
        {"lock", bytes({OOB_MARK, 8, 'o', 0, 0, 0, 0, 0, 0, FLAG_WRAP}), 0, 0, 0, 0, FLAG_WRAP | FLAG_LOCKED},
        {"unlock", bytes({OOB_MARK, 8, 'p', 0, 0, 0, 0, 0, 0, FLAG_WRAP}), 0, 0, 0, 0, FLAG_IMPORT},
        {"unknown type", bytes({OOB_MARK, 8, 'q', 0, 0, 0, 0, 30, 0, 100}), 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture_reset();
        def_flags = FLAG_IMPORT;
        test_peer p = peer("bob", 3);
        p.user->flags = start_flags;
        user_winch = 0;
        feed(p, c.packet);
        EXPECT_EQ(p.user->stream.param.rows, c.rows);
        EXPECT_EQ(p.user->stream.param.cols, c.cols);
        EXPECT_EQ(p.user->stream.param.my_rows, c.my_rows);
        EXPECT_EQ(p.user->stream.param.my_cols, c.my_cols);
        EXPECT_EQ(p.user->flags, c.flags ? c.flags : start_flags);
        if (c.rows || c.my_rows) {
            EXPECT_EQ(user_winch, 1);
        }
    }
}

TEST_F(PeerStream, RegionPacketRestrictsAndReleasesTheWindow)
{
    test_peer p = peer("bob", 3);
    feed(p, size_packet('{', 5, 20));
    EXPECT_NE(p.user->window.region_on, 0);
    EXPECT_EQ(p.user->window.rows, 5);
    EXPECT_EQ(p.user->window.cols, 20);
    feed(p, size_packet('{', 0, 0));
    EXPECT_EQ(p.user->window.region_on, 0);
    EXPECT_EQ(p.user->window.rows, p.user->window.win_rows);
}

// A packet shorter than its type must not be read past: the stale bytes of
// an earlier, longer packet in the buffer must not be taken for its fields.
TEST_F(PeerStream, ShortPacketsIgnored)
{
    test_peer p = peer("bob", 3);
    test_peer other = peer("carol", 3);
    feed(p, size_packet('y', 40, 120));
    ASSERT_EQ(p.user->stream.param.my_rows, 40);
    p.user->flags = FLAG_SCROLL;
    feed(p, bytes({OOB_MARK, 1, 'z'}) + bytes({OOB_MARK, 3, 'o', 0, 0}) + bytes({OOB_MARK, 7, '{', 0, 0, 0, 0, 5, 0}) +
                "t");
    EXPECT_EQ(p.user->stream.param.rows, 0);
    EXPECT_EQ(p.user->stream.param.cols, 0);
    EXPECT_EQ(p.user->flags, FLAG_SCROLL);
    EXPECT_EQ(p.user->window.region_on, 0);
    // An import reply cut short names nobody: no join goes out.
    other.user->stream.param.pid = 4242;
    ask_import(p.user, other.user);
    std::string import = drain(p.far);
    ASSERT_EQ(import.size(), 2u + IMPORT_PKT_SIZE);
    import[2] = OOB_IMPORTED;
    feed(p, bytes({OOB_MARK, 91}) + import.substr(2, 91));
    EXPECT_EQ(drain(other.far), "");
    EXPECT_EQ(shown(p.user), "t");
}

TEST_F(PeerStream, SendOobFramesAndRefusesBadLengths)
{
    test_peer p = peer("bob", 3);
    const unsigned char pkt[300] = {'z', 0, 0, 0, 0, 9, 0, 9};
    send_oob(p.user->fd, pkt, 8);
    EXPECT_EQ(drain(p.far), bytes({0xFD, 8, 'z', 0, 0, 0, 0, 9, 0, 9}));
    send_oob(p.user->fd, pkt, 252);
    EXPECT_EQ(drain(p.far).size(), 254u);
    for (int n : {0, 253, -1}) {
        SCOPED_TRACE(n);
        errno = EINTR;
        send_oob(p.user->fd, pkt, n);
        EXPECT_EQ(drain(p.far), "");
    }
}

TEST_F(PeerStream, SendUsersEscapesForCurrentKindOnly)
{
    test_peer cur = peer("cur", 3);
    test_peer old = peer("old", 2);
    test_peer plain = peer("plain", 0);
    const std::string text = bytes({'h', 0xFD, 'i', 0xFD});
    send_users(me, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    EXPECT_EQ(drain(cur.far), bytes({'h', 0xFD, 0xFD, 'i', 0xFD, 0xFD}));
    EXPECT_EQ(drain(old.far), text);
    EXPECT_EQ(drain(plain.far), text);
    // The escape buffer grows past its first size.
    std::string big(3000, static_cast<char>(0xFD));
    send_users(me, reinterpret_cast<const unsigned char*>(big.data()), static_cast<int>(big.size()));
    EXPECT_EQ(drain(cur.far).size(), 6000u);
}

TEST_F(PeerStream, PlainTalkPeerGetsDelForTheEraseMark)
{
    test_peer cur = peer("cur", 3);
    test_peer old = peer("old", 2);
    test_peer plain = peer("plain", 0);
    const std::string text = bytes({'a', 'b', 0xFE, 'c', 0xFE});
    send_users(me, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    EXPECT_EQ(drain(cur.far), text);
    EXPECT_EQ(drain(old.far), text);
    EXPECT_EQ(drain(plain.far), bytes({'a', 'b', 0x7F, 'c', 0x7F}));
}

TEST_F(PeerStream, AskImportAndJoinInEachKind)
{
    test_peer cur = peer("cur", 3);
    test_peer old = peer("old", 2);
    test_peer plain = peer("plain", 0);
    user_record* about = fixture_peer("carol", 3);
    about->host_addr = htonl(0x0A010203);   // 10.1.2.3
    about->stream.param.pid = 0x01020304;
    free(about->host_str);
    about->host_str = strdup("hostc");

    ask_import(cur.user, about);
    std::string expect = bytes({0xFD, 92, 'f', 0, 0, 0, 3, 2, 1, 10, 1, 2, 3, 4});
    expect += std::string("carol") + std::string(11, '\0') + "hostc" + std::string(59, '\0');
    EXPECT_EQ(drain(cur.far), expect);

    ask_join(cur.user, about);
    expect[2] = 'g';
    EXPECT_EQ(drain(cur.far), expect);

    ask_import(old.user, about);
    std::string v2 = bytes({0x83, 0}) + "carol" + std::string(7, '\0') + "hostc" + std::string(59, '\0');
    EXPECT_EQ(drain(old.far), v2);
    ask_join(old.user, about);
    v2[0] = static_cast<char>(0x84);
    EXPECT_EQ(drain(old.far), v2);

    ask_import(plain.user, about);
    ask_join(plain.user, about);
    EXPECT_EQ(drain(plain.far), "");
}

// B answers A's import request about C: A tells C to join B.
TEST_F(PeerStream, ImportedReplyMakesTheNamedPartyJoin)
{
    timing.resolve_limit_ms = 0;   // the packet's address names the host
    test_peer b = peer("bob", 3);
    test_peer c = peer("carol", 3);
    c.user->stream.param.pid = 777;
    b.user->stream.param.pid = 555;
    ask_import(b.user, c.user);
    std::string request = drain(b.far);
    request[2] = OOB_IMPORTED;
    feed(b, request);
    std::string join = drain(c.far);
    ASSERT_EQ(join.size(), 2u + IMPORT_PKT_SIZE);
    EXPECT_EQ(join[2], OOB_JOIN);
    EXPECT_EQ(join.substr(14, 3), "bob");
    EXPECT_EQ(static_cast<unsigned char>(join[13]), 555 & 0xFF);
}

// An import request naming the local user or a party already present is
// neither asked about nor answered.
TEST_F(PeerStream, ImportOfKnownPartyIgnored)
{
    test_peer b = peer("bob", 3);
    test_peer c = peer("carol", 3);
    c.user->stream.param.pid = 777;
    def_flags &= ~FLAG_IMPORT;
    for (user_record* about : {c.user, me}) {
        ask_import(b.user, about);
        feed(b, drain(b.far));
        EXPECT_EQ(drain(b.far), "");
    }
    EXPECT_EQ(wait_list, nullptr);
}

// An import request naming a party we are calling ourselves is that call:
// answered as imported at once, with no question and no second call, so
// that the importer has the party join us.
TEST_F(PeerStream, ImportOfPartyBeingCalledAnsweredAsThatCall)
{
    struct Case {
        const char* what;
        bool listening;   // our invitation waits; else a stream is in its first exchange
    } cases[] = {{"listening", true}, {"first exchange", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture_reset();
        timing.resolve_limit_ms = 0;   // the packet's address names the host
        def_flags &= ~FLAG_IMPORT;
        test_peer b = peer("bob", 3);
        test_peer carol = peer("carol", 3, false);
        carol.user->stream.param.pid = 777;
        int listener = -1;
        if (c.listening) {
            close(carol.user->fd);
            fd_to_user[carol.user->fd] = nullptr;
            listener = carol.user->fd = loopback_listener();
            fd_to_user[listener] = carol.user;
        }
        const std::uint32_t before = next_user_id;
        ask_import(b.user, carol.user);
        const std::string request = drain(b.far);
        feed(b, request);
        std::string answer = request;
        answer[2] = OOB_IMPORTED;
        EXPECT_EQ(drain(b.far), answer);
        EXPECT_EQ(next_user_id, before);
        EXPECT_FALSE(questions_waiting());
        EXPECT_EQ(wait_list, carol.user);
        EXPECT_EQ(wait_list->next, nullptr);
    }
}

TEST_F(PeerStream, SendWinchAndRegionsGoToCurrentKindPeers)
{
    test_peer cur = peer("cur", 3);
    test_peer old = peer("old", 2);
    send_winch(me);
    EXPECT_EQ(drain(cur.far), size_packet('z', me->window.win_rows, me->window.win_cols));
    send_winch(cur.user);
    EXPECT_EQ(drain(cur.far), size_packet('y', cur.user->window.win_rows, cur.user->window.win_cols));
    send_winch(old.user);
    me->window.rows = 7;
    me->window.cols = 33;
    send_region();
    EXPECT_EQ(drain(cur.far), size_packet('{', 7, 33));
    send_end_region();
    EXPECT_EQ(drain(cur.far), size_packet('{', 0, 0));
    EXPECT_EQ(drain(old.far), "");
}

TEST(PeerPackets, FillV2PacketFieldLimits)
{
    unsigned char pkt[V2_PKT_SIZE];
    const std::string name12 = "abcdefghijkl";
    const std::string host64(64, 'h');
    fill_v2_packet(pkt, V2_AUTO, name12.c_str(), host64.c_str());
    EXPECT_EQ(pkt[0], V2_AUTO);
    EXPECT_EQ(pkt[1], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pkt + 2)), name12.substr(0, 11));
    EXPECT_EQ(pkt[13], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pkt + 14)), host64.substr(0, 63));
    EXPECT_EQ(pkt[77], 0);

    fill_v2_packet(pkt, V2_IMPORT, name12.c_str(), "hx");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pkt + 2), 12), name12);
    EXPECT_EQ(pkt[14], 'h');
    EXPECT_EQ(pkt[16], 0);
}

namespace {

// A join request (out-of-band, current kind) naming name@host.
std::string join_request(const std::string& name, const std::string& host)
{
    std::string pkt(IMPORT_PKT_SIZE, '\0');
    pkt[0] = OOB_JOIN;
    pkt.replace(12, name.size(), name);
    pkt.replace(28, host.size(), host);
    return bytes({OOB_MARK, IMPORT_PKT_SIZE}) + pkt;
}

bool local_window_says(const char* text)
{
    for (int r = 0; r < me->window.win_rows; ++r)
        if (recorder().row_text(me, r).find(text) != std::string::npos)
            return true;
    return false;
}

}  // namespace

// What a peer may make us call: never the local user, and only a handful of
// parties at once; the excess is dropped with one line in the local window.
// (No talk daemon is known here, so each call that is made ends at once;
// calls made are counted by the records made for them.)
TEST_F(PeerStream, PeersRequestsAreBounded)
{
    test_peer b = peer("bob", 3);
    struct Case {
        const char* what;
        std::string sent;
        std::uint32_t calls;
        bool told;
    };
    std::string flood;
    for (int i = 0; i < 3 * REQUEST_BURST; ++i)
        flood += join_request("user" + std::to_string(i), "10.0.0." + std::to_string(i + 1));
    const Case cases[] = {
        {"join naming the local user", join_request("me", "127.0.0.1"), 0, false},
        {"a flood of joins", flood, REQUEST_BURST, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_peer_requests();
        const std::uint32_t before = next_user_id;
        send_bytes(b.far, c.sent);
        for (std::size_t fed = 0; fed < c.sent.size(); fed += READ_BUF_SIZE)
            read_user(b.user->fd);
        EXPECT_EQ(next_user_id - before, c.calls);
        EXPECT_EQ(local_window_says("Too many calls asked for by bob@"), c.told);
    }
}

// An import reply naming the local user writes nothing anywhere (it used to
// send a join to descriptor 0).
TEST_F(PeerStream, ImportedReplyNamingTheLocalUserIsIgnored)
{
    test_peer b = peer("bob", 3);
    ask_import(b.user, me);
    std::string reply = drain(b.far);
    reply[2] = OOB_IMPORTED;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int saved = me->fd;
    me->fd = fds[1];
    feed(b, reply);
    me->fd = saved;
    close(fds[1]);
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), 0);
    close(fds[0]);
}

namespace {

// An import-family request as a peer of generation `gen` sends it, with
// bytes a careful sender leaves zero set to junk: the answer must carry
// them back untouched.
std::string import_from_peer(peer_gen gen, import_kind kind, const char* name, const char* host,
                             std::uint32_t address)
{
    unsigned char pkt[IMPORT_PKT_SIZE];
    const int n = encode_import(pkt, make_import(gen, kind, name, host, address, 4242));
    pkt[1] = 0x11;
    pkt[n - 1] = 'J';   // the host field's last byte
    const std::string bytes_(reinterpret_cast<char*>(pkt), n);
    return gen == peer_gen::current ? bytes({OOB_MARK, n}) + bytes_ : bytes_;
}

// Reports made while fn runs, counted by the bell each one rings (a report
// may wait for a question to close before it shows).
int reports_during(const std::function<void()>& fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(fds[1], 2);
    close(fds[1]);
    fn();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    int bells = 0;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        bells += static_cast<int>(std::count(buf, buf + n, '\a'));
    close(fds[0]);
    return bells;
}

}  // namespace

// Both peer generations' import, imported and join requests go through one
// handler: the same answers, each in the sender's form; an older-kind
// request naming a host that does not resolve is reported and dropped, a
// current-kind one falls back on the address it carries.
TEST_F(PeerStream, ImportFamilyInBothGenerations)
{
    const std::uint32_t dave = htonl(0x0A090909);   // 10.9.9.9
    const std::uint32_t local = htonl(INADDR_LOOPBACK);
    struct Case {
        const char* what;
        peer_gen gen;
        import_kind kind;
        const char* name;
        const char* host;
        std::uint32_t address;
        std::uint32_t calls;     // parties called
        bool answered;           // the request comes back as "imported"
        bool carol_joins;        // carol is told to join the sender
        bool reported;           // "unknown host: '%s'", "port from murmo V2.? failed"
    };
    const Case cases[] = {
        {"import", peer_gen::current, import_kind::import, "dave", "10.9.9.9", dave, 1, true, false, false},
        {"older import", peer_gen::older, import_kind::import, "dave", "10.9.9.9", 0, 1, true, false, false},
        {"join", peer_gen::current, import_kind::join, "dave", "10.9.9.9", dave, 1, false, false, false},
        {"older join", peer_gen::older, import_kind::join, "dave", "10.9.9.9", 0, 1, false, false, false},
        {"imported, host by the packet's address", peer_gen::current, import_kind::imported, "carol",
         "hosta", local, 0, false, true, false},
        {"older imported", peer_gen::older, import_kind::imported, "carol", "127.0.0.1", 0, 0, false, true,
         false},
        {"older import of an unknown host", peer_gen::older, import_kind::import, "dave", "nohost", 0, 0,
         false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture_reset();
        timing.resolve_limit_ms = 0;   // only dotted addresses resolve
        def_flags |= FLAG_IMPORT;
        test_peer sender = peer("bob", c.gen == peer_gen::current ? 3 : 2);
        test_peer carol = peer("carol", 3);
        carol.user->stream.param.pid = 4242;   // the pid the requests carry
        const std::uint32_t before = next_user_id;
        const std::string sent = import_from_peer(c.gen, c.kind, c.name, c.host, c.address);
        const int reports = reports_during([&] { feed(sender, sent); });

        EXPECT_EQ(reports, c.reported ? 2 : 0);
        EXPECT_EQ(next_user_id - before, c.calls);
        std::string answer = sent;
        answer[c.gen == peer_gen::current ? 2 : 0] =
            static_cast<char>(import_type(c.gen, import_kind::imported));
        EXPECT_EQ(drain(sender.far), c.answered ? answer : "");
        const std::string to_carol = drain(carol.far);
        ASSERT_EQ(to_carol.size(), c.carol_joins ? 2u + IMPORT_PKT_SIZE : 0u);
        if (c.carol_joins) {
            EXPECT_EQ(to_carol[2], OOB_JOIN);
            EXPECT_EQ(to_carol.substr(14, 4), std::string("bob", 4));
        }
        EXPECT_EQ(shown(sender.user), "");
    }
}
