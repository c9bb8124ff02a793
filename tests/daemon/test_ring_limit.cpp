// How often one person is rung: once in 10 seconds for calls from one
// host, six times a minute from all hosts, whatever names and pids the
// callers give.
#include <arpa/inet.h>

#include <string>

#include "daemon/ring_limit.h"
#include "daemon_fixture.h"

namespace {

class RingLimitTest : public DaemonTest {
protected:
    // An ANNOUNCE from host 10.0.1.`host`; returns its answer code.
    static int call(int host, const char* caller, const char* callee, std::uint32_t pid = 1,
                    std::uint32_t id = 0)
    {
        sender = request_origin{};
        sender.host = htonl(0x0A000100 + host);
        talk_answer ans = process(wire_request(ANNOUNCE, caller, callee, pid, id));
        return ans.answer;
    }

    // How often `text` is on the console (in console mode every ring shows
    // its block there).
    static int count(const std::string& text)
    {
        int n = 0;
        for (auto p = console.find(text); p != std::string::npos; p = console.find(text, p + 1))
            ++n;
        return n;
    }
};

TEST_F(RingLimitTest, FloodFromOneHostRingsOnceInTenSeconds)
{
    // A new caller name and pid in every datagram: all answered, one ring.
    for (int i = 0; i < 1000; ++i) {
        const std::string caller = "c" + std::to_string(i);
        ASSERT_EQ(call(1, caller.c_str(), "bob", static_cast<std::uint32_t>(i)), SUCCESS);
    }
    EXPECT_EQ(count("requested by"), 1);
    EXPECT_EQ(count("announce: ring of bob for 10.0.1.1 held back: rung from there in the last "
                    "10 seconds\n"),
              1)
        << console;
    // Another callee, and the same one from another host, are rung.
    EXPECT_EQ(call(1, "x", "carol"), SUCCESS);
    EXPECT_EQ(call(2, "x", "bob"), SUCCESS);
    EXPECT_EQ(count("requested by"), 3);
    fake_now += 9;
    call(1, "late", "bob");
    EXPECT_EQ(count("requested by"), 3);
    fake_now += 1;
    call(1, "later", "bob");
    EXPECT_EQ(count("requested by"), 4);
}

TEST_F(RingLimitTest, TalkRingingAgainEvery30SecondsIsNeverHeldBack)
{
    std::uint32_t id = 0;
    for (int i = 0; i < 10; ++i) {
        sender = request_origin{};
        sender.host = htonl(0x0A000101);
        talk_answer ans = process(wire_request(ANNOUNCE, "amy", "bob", 7, id));
        ASSERT_EQ(ans.answer, SUCCESS);
        id = ntohl(ans.id) + 1;
        // Meanwhile another host calls too, now and then.
        if (i % 2)
            call(2, "ben", "bob", 8, static_cast<std::uint32_t>(i));
        fake_now += 30;
    }
    EXPECT_EQ(count("requested by amy@host"), 10);
    EXPECT_EQ(count("held back"), 0) << console;
}

TEST_F(RingLimitTest, SixRingsAMinuteFromAllHostsTogether)
{
    for (int host = 1; host <= 20; ++host)
        EXPECT_EQ(call(host, ("x" + std::to_string(host)).c_str(), "bob"), SUCCESS);
    EXPECT_EQ(count("requested by"), RING_BUDGET);
    EXPECT_EQ(count("held back: rung 6 times in the last minute\n"), 1) << console;
    // Other people are not held back by bob's callers.
    EXPECT_EQ(call(21, "x", "carol"), SUCCESS);
    EXPECT_EQ(count("requested by"), RING_BUDGET + 1);
    fake_now += 60;
    call(22, "x", "bob");
    EXPECT_EQ(count("requested by"), RING_BUDGET + 2);
}

}  // namespace
