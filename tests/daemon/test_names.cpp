// Callers' names under load: the hosts file before any look-up, look-ups
// bounded per source network and in all, the oldest results given up
// first, and refusals told.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "daemon/names.h"
#include "daemon/process.h"
#include "daemon/seams.h"
#include "daemon_fixture.h"

namespace {

int lookups_started;

class NamesTest : public DaemonTest {
protected:
    char hosts_path[64] = "/tmp/voctod-hosts-XXXXXX";

    void SetUp() override
    {
        DaemonTest::SetUp();
        close(mkstemp(hosts_path));
        seams.hosts_file = hosts_path;
        lookups_started = 0;
        // Name servers that never answer.
        seams.start_lookup = [](std::uint32_t) { ++lookups_started; };
    }
    void TearDown() override
    {
        unlink(hosts_path);
        DaemonTest::TearDown();
    }

    void hosts(const char* text)
    {
        FILE* f = std::fopen(hosts_path, "w");
        std::fputs(text, f);
        std::fclose(f);
    }

    static name_state name_of(std::uint32_t host_order, std::string* name = nullptr)
    {
        std::string ignored;
        return caller_name(htonl(host_order), name ? name : &ignored);
    }
};

// 10.`net / 256`.`net % 256`.`i`
std::uint32_t addr(std::uint32_t net, std::uint32_t i)
{
    return (10u << 24) | (net << 8) | i;
}

TEST_F(NamesTest, HostsFileNamesACallerWhenEverySlotIsTaken)
{
    hosts("# test hosts\n"
          "10.200.0.1\tnear near.example   # a comment\n"
          "10.200.0.1\tshadowed\n"
          "bad-line\n"
          "10.200.0.2 #no name\n");
    // Nameless callers from many networks take every slot.
    for (std::uint32_t i = 0; i < MAX_LOOKUPS; ++i)
        ASSERT_EQ(name_of(addr(i / MAX_LOOKUPS_PER_NET, i % MAX_LOOKUPS_PER_NET + 1)),
                  NAME_PENDING);
    EXPECT_EQ(name_of(addr(999, 1)), NAME_BUSY);
    std::string name;
    EXPECT_EQ(name_of(addr(0xC800, 1), &name), NAME_FOUND);
    EXPECT_EQ(name, "near");
    EXPECT_EQ(name_of(addr(0xC800, 2)), NAME_BUSY);
    // A name added to the file counts at once.
    hosts("10.200.0.2 late\n");
    EXPECT_EQ(name_of(addr(0xC800, 2), &name), NAME_FOUND);
    EXPECT_EQ(name, "late");
    EXPECT_EQ(lookups_started, static_cast<int>(MAX_LOOKUPS));
}

TEST_F(NamesTest, OneNetworkTakesFewSlots)
{
    for (std::uint32_t i = 1; i <= MAX_LOOKUPS_PER_NET; ++i)
        ASSERT_EQ(name_of(addr(1, i)), NAME_PENDING);
    EXPECT_EQ(name_of(addr(1, 200)), NAME_BUSY);
    EXPECT_EQ(name_of(addr(2, 200)), NAME_PENDING);
    // A look-up that ends frees its network's slot.
    name_found(htonl(addr(1, 1)), nullptr);
    EXPECT_EQ(name_of(addr(1, 200)), NAME_PENDING);
    // So does one that runs out of time.
    fake_now += LOOKUP_LIMIT_MS / 1000;
    expire_lookups();
    EXPECT_EQ(lookups_under_way(), 0u);
    EXPECT_EQ(name_of(addr(1, 201)), NAME_PENDING);
}

TEST_F(NamesTest, FullCacheGivesUpItsOldestNames)
{
    seams.start_lookup = [](std::uint32_t a) {
        ++lookups_started;
        name_found(a, "host");
    };
    for (std::uint32_t i = 0; i < MAX_NAMES; ++i)
        ASSERT_EQ(name_of(addr(i >> 8, i & 0xFF)), NAME_FOUND);
    EXPECT_EQ(name_of(addr(0x7777, 1)), NAME_FOUND);
    EXPECT_EQ(names_kept(), MAX_NAMES);
    lookups_started = 0;
    name_of(addr(0, 1));   // the second oldest: still known
    EXPECT_EQ(lookups_started, 0);
    name_of(addr(0, 0));   // the oldest: looked up again
    EXPECT_EQ(lookups_started, 1);
}

TEST_F(NamesTest, CallerRefusedALookUpIsToldAndLogged)
{
    sender = request_origin{};
    for (std::uint32_t i = 1; i <= MAX_LOOKUPS_PER_NET; ++i) {
        sender.host = htonl(addr(1, i));
        talk_request copy = wire_request(ANNOUNCE, "x", "bob");
        talk_answer ans;
        EXPECT_FALSE(process_request(&copy, &ans, sender));   // waits for the name
    }
    sender.host = htonl(addr(1, 100));
    EXPECT_EQ(process(wire_request(ANNOUNCE, "y", "bob")).answer, MACHINE_UNKNOWN);
    EXPECT_NE(console.find("SYSERR:4  announce: no name look-up for 10.0.1.100: 16 under way, 16 "
                           "of them from its network\n"),
              std::string::npos)
        << console;
}

}  // namespace
