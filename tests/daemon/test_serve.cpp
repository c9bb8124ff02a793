// The receive loop's turn on loopback sockets: which datagrams are answered,
// and where the answer goes (to the sender, whatever ctl_addr names).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "daemon/names.h"
#include "daemon/seams.h"
#include "daemon/serve.h"
#include "daemon/table.h"
#include "daemon_fixture.h"

namespace {

int udp_socket(sockaddr_in* bound, const char* host = "127.0.0.1")
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host, &a.sin_addr);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof *bound;
    getsockname(s, reinterpret_cast<sockaddr*>(bound), &len);
    return s;
}

class ServeTest : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        server = udp_socket(&server_addr);
        sender = udp_socket(&sender_addr);
        listener = udp_socket(&listener_addr);
        ASSERT_GE(server, 0);
        ASSERT_GE(sender, 0);
        ASSERT_GE(listener, 0);
    }
    void TearDown() override
    {
        close(server);
        close(sender);
        close(listener);
        DaemonTest::TearDown();
    }

    // A request sent from `sender` whose ctl_addr names `listener`.
    talk_request request_to_listener(int type) const
    {
        talk_request r = wire_request(type, "alice", "bob");
        r.ctl_addr.port = listener_addr.sin_port;
        r.ctl_addr.host = listener_addr.sin_addr.s_addr;
        return r;
    }

    int send_and_serve(const void* data, std::size_t len)
    {
        sendto(sender, data, len, 0, reinterpret_cast<const sockaddr*>(&server_addr),
               sizeof server_addr);
        return serve_request(server);
    }

    // The answer waiting at `s`, if one arrived.
    static bool answer_at(int s, talk_answer* ans, int* len = nullptr)
    {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 500) != 1)   // the answer is sent before serve_request returns
            return false;
        char buf[64];
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (len)
            *len = static_cast<int>(n);
        std::memcpy(ans, buf, sizeof *ans);
        return true;
    }

    int server = -1, sender = -1, listener = -1;
    sockaddr_in server_addr{}, sender_addr{}, listener_addr{};
};

TEST_F(ServeTest, OnlyDatagramsOfAtLeast84BytesAreAnswered)
{
    struct Case {
        std::size_t len;
        bool answered;
    };
    for (const Case c : {Case{0, false}, Case{1, false}, Case{83, false}, Case{84, true},
                         Case{120, true}}) {
        SCOPED_TRACE(c.len);
        console.clear();
        char buf[120] = {};
        talk_request r = request_to_listener(LOOK_UP);
        std::memcpy(buf, &r, sizeof r);
        EXPECT_EQ(send_and_serve(buf, c.len), c.answered ? 0 : -1);
        talk_answer ans;
        int len = 0;
        EXPECT_EQ(answer_at(sender, &ans, &len), c.answered);
        EXPECT_FALSE(answer_at(listener, &ans));
        if (c.answered) {
            EXPECT_EQ(len, 24);
            EXPECT_EQ(ans.type, LOOK_UP);
            EXPECT_EQ(ans.answer, NOT_HERE);
        }
        EXPECT_EQ(console, "");
    }
}

TEST_F(ServeTest, RefusedRequestsAreAnsweredToo)
{
    struct Case {
        const char* name;
        void (*spoil)(talk_request&);
        int answer;
    };
    const Case cases[] = {
        {"bad version", [](talk_request& r) { r.version = 3; }, BADVERSION},
        {"bad addr family", [](talk_request& r) { r.addr.family = 0; }, BADADDR},
        // The family in host order (0x02 0x00): the answer still finds the sender.
        {"bad ctl_addr family", [](talk_request& r) { r.ctl_addr.family = 2; }, BADCTLADDR},
        {"unknown type", [](talk_request& r) { r.type = 4; }, UNKNOWN_REQUEST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        talk_request r = request_to_listener(LEAVE_INVITE);
        c.spoil(r);
        EXPECT_EQ(send_and_serve(&r, sizeof r), 0);
        talk_answer ans;
        ASSERT_TRUE(answer_at(sender, &ans));
        EXPECT_EQ(ans.answer, c.answer);
        EXPECT_EQ(ans.id, 0u);
        EXPECT_FALSE(answer_at(listener, &ans));
    }
}

// An ANNOUNCE whose caller's name is still being looked up is answered when
// the look-up ends; repeats meanwhile are not processed again, and other
// requests are served in the meantime.
TEST_F(ServeTest, AnnounceWaitsForTheCallersName)
{
    static std::vector<std::uint32_t> started;
    started.clear();
    seams.start_lookup = [](std::uint32_t addr) { started.push_back(addr); };
    talk_request call = request_to_listener(ANNOUNCE);
    talk_answer ans;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(send_and_serve(&call, sizeof call), 1);
    EXPECT_EQ(started, std::vector<std::uint32_t>{sender_addr.sin_addr.s_addr});
    EXPECT_FALSE(answer_at(sender, &ans));

    // Another host's request is served meanwhile.
    sockaddr_in other_addr{};
    int other = udp_socket(&other_addr, "127.0.0.2");
    ASSERT_GE(other, 0);
    talk_request look = request_to_listener(LOOK_UP);
    sendto(other, &look, sizeof look, 0, reinterpret_cast<const sockaddr*>(&server_addr),
           sizeof server_addr);
    EXPECT_EQ(serve_request(server), 0);
    ASSERT_TRUE(answer_at(other, &ans));
    EXPECT_EQ(ans.type, LOOK_UP);
    close(other);

    name_found(sender_addr.sin_addr.s_addr, "caller-host");
    ASSERT_TRUE(answer_at(sender, &ans));
    EXPECT_EQ(ans.type, ANNOUNCE);
    EXPECT_EQ(ans.answer, SUCCESS);
    EXPECT_FALSE(answer_at(sender, &ans));   // one answer for the three
    EXPECT_EQ(console.find("connection requested by alice@caller-host."),
              console.rfind("connection requested by alice@caller-host."));
    EXPECT_NE(console.find("connection requested by alice@caller-host."), std::string::npos);
}

// A look-up that ends in nothing, or takes too long, answers MACHINE_UNKNOWN;
// the failure is kept, so the next ANNOUNCE from there is answered at once.
TEST_F(ServeTest, NamelessOrSlowCallerIsMachineUnknown)
{
    struct Case {
        const char* name;
        bool times_out;
    };
    for (const Case c : {Case{"no name", false}, Case{"no answer", true}}) {
        SCOPED_TRACE(c.name);
        clear_names();
        seams.start_lookup = [](std::uint32_t) {};
        talk_request call = request_to_listener(ANNOUNCE);
        EXPECT_EQ(send_and_serve(&call, sizeof call), 1);
        if (c.times_out) {
            fake_now += 2;
            EXPECT_GT(expire_lookups(), 0);   // not yet
            fake_now += 2;
            EXPECT_EQ(expire_lookups(), -1);
        } else {
            name_found(sender_addr.sin_addr.s_addr, nullptr);
        }
        talk_answer ans;
        ASSERT_TRUE(answer_at(sender, &ans));
        EXPECT_EQ(ans.answer, MACHINE_UNKNOWN);
        EXPECT_EQ(send_and_serve(&call, sizeof call), 0);
        ASSERT_TRUE(answer_at(sender, &ans));
        EXPECT_EQ(ans.answer, MACHINE_UNKNOWN);
        EXPECT_EQ(table, nullptr);
    }
}

}  // namespace

// Entries count against the host a request came from, not against the
// control address it names (which a flooding sender could vary freely).
TEST_F(ServeTest, EntriesCountAgainstTheRealSender)
{
    talk_request r = request_to_listener(LEAVE_INVITE);
    for (std::uint32_t forged : {0x0A090901u, 0x0A090902u}) {
        r.ctl_addr.host = htonl(forged);
        r.pid = htonl(forged);   // a distinct request each time
        ASSERT_EQ(send_and_serve(&r, sizeof r), 0);
    }
    host_slot* real = index_host(sender_addr.sin_addr.s_addr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->count, 2);
    EXPECT_EQ(index_host(htonl(0x0A090901u)), nullptr);
}
