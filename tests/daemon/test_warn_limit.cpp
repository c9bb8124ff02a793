// Warnings caused by network input: a few a minute for each source, a
// bound for all together, and a count of what was left out.
#include <arpa/inet.h>

#include "daemon/warn_limit.h"
#include "daemon_fixture.h"

namespace {

class WarnLimitTest : public DaemonTest {};

TEST_F(WarnLimitTest, FewPerSourceAndMinute)
{
    const std::uint32_t a = htonl(0x0A000001), b = htonl(0x0A000002);
    struct Step {
        std::uint32_t source;
        int at;            // seconds
        bool allowed;
        unsigned left_out; // told with an allowed warning
    };
    const Step steps[] = {
        {a, 0, true, 0}, {a, 0, true, 0}, {a, 1, true, 0}, {a, 1, true, 0}, {a, 2, true, 0},
        {a, 2, false, 0}, {a, 30, false, 0},
        {b, 30, true, 0},                    // another source is not held back
        {a, 59, false, 0},
        {a, 60, true, 3},                    // a new minute; three were left out
        {a, 60, true, 0},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        unsigned left_out = 99;
        EXPECT_EQ(warning_allowed(steps[i].source, 1000 + steps[i].at, &left_out),
                  steps[i].allowed);
        if (steps[i].allowed) {
            EXPECT_EQ(left_out, steps[i].left_out);
        }
    }
}

TEST_F(WarnLimitTest, AllSourcesTogetherAreBounded)
{
    int allowed = 0;
    unsigned left_out;
    for (std::uint32_t s = 1; s <= 3 * WARN_TOTAL; ++s)
        allowed += warning_allowed(htonl(0x0A010000 + s), 1000, &left_out);
    EXPECT_EQ(allowed, WARN_TOTAL);
    EXPECT_TRUE(warning_allowed(htonl(0x0A010001), 1000 + WARN_PERIOD, &left_out));
}

TEST_F(WarnLimitTest, LeftOutCountIsLoggedBeforeTheNextWarning)
{
    sender.host = htonl(0x0A000005);
    for (int i = 0; i < WARN_BURST + 2; ++i)
        network_warning(sender, "Bad protocol version %d", i);
    fake_now += WARN_PERIOD;
    console.clear();
    network_warning(sender, "Bad protocol version %d", 9);
    const std::vector<std::string> expected = {
        "SYSERR:4  2 more warnings about requests from 10.0.0.5 were left out",
        "SYSERR:4  Bad protocol version 9",
    };
    EXPECT_EQ(console_lines(), expected);
}

}  // namespace
