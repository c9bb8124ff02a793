// The receive loop's turn on loopback sockets: which datagrams are answered,
// and where the answer goes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "daemon/serve.h"
#include "daemon/table.h"
#include "daemon_fixture.h"

namespace {

int udp_socket(sockaddr_in* bound)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

    // A request whose answer is to go to `listener`.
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
        EXPECT_EQ(answer_at(listener, &ans, &len), c.answered);
        EXPECT_FALSE(answer_at(sender, &ans));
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
        {"unknown type", [](talk_request& r) { r.type = 4; }, UNKNOWN_REQUEST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        talk_request r = request_to_listener(LEAVE_INVITE);
        c.spoil(r);
        EXPECT_EQ(send_and_serve(&r, sizeof r), 0);
        talk_answer ans;
        ASSERT_TRUE(answer_at(listener, &ans));
        EXPECT_EQ(ans.answer, c.answer);
        EXPECT_EQ(ans.id, 0u);
    }
}

TEST_F(ServeTest, AnswerToBadControlAddressFailsAndIsLogged)
{
    talk_request r = request_to_listener(LOOK_UP);
    r.ctl_addr.family = 2;   // host order: 0x02 0x00
    EXPECT_EQ(send_and_serve(&r, sizeof r), 0);
    talk_answer ans;
    EXPECT_FALSE(answer_at(listener, &ans));
    EXPECT_EQ(console.rfind("SYSERR:4  Bad control address, family 512\nSYSERR:4  sendto: ", 0),
              0u)
        << console;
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
