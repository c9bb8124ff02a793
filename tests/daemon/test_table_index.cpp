// The table with and without debug output (the same answers and the same
// table), its keyed chains, and the bounds on its size.
#include <arpa/inet.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "daemon/daemon.h"
#include "daemon/keyed_hash.h"
#include "daemon/log.h"
#include "daemon/seams.h"
#include "daemon/table.h"
#include "daemon_fixture.h"

namespace {

class TableIndexTest : public DaemonTest {};

struct Step {
    talk_request req;
    int advance;   // seconds before it
    int recent;    // a DELETE names the id of this recent answer (0 newest)
};

// A mix of every request type over few names and pids, so that entries
// repeat, collide, expire and share ids after the counter wraps.
std::vector<Step> random_steps(unsigned seed, int count)
{
    static const char* const names[] = {"ann", "bob", "cy", "+AUTO"};
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        const int type = pick(10) < 4 ? LEAVE_INVITE : pick(3) == 0 ? ANNOUNCE
                                                                    : pick(2) ? LOOK_UP : DELETE;
        // An ANNOUNCE with a large id is an explicit re-announcement.
        std::uint32_t id = type == ANNOUNCE && pick(4) == 0 ? 20000 : 0;
        Step s{wire_request(type, names[pick(4)], names[pick(4)],
                            static_cast<std::uint32_t>(1 + pick(2)), id),
               pick(4) == 0 ? pick(30) : 0, pick(8)};
        s.req.ctl_addr.host = htonl(0x0A000001 + static_cast<std::uint32_t>(pick(3)));
        steps.push_back(s);
    }
    return steps;
}

struct Outcome {
    std::vector<std::string> answers;
    std::vector<std::string> table_after;
};

std::string describe(const talk_answer& a)
{
    return std::to_string(a.type) + "/" + std::to_string(a.answer) + "/"
        + std::to_string(ntohl(a.id)) + "/" + std::to_string(ntohs(a.addr.port));
}

std::vector<std::string> table_rows()
{
    std::vector<std::string> rows;
    for (table_entry* e = table; e; e = e->next)
        rows.push_back(std::to_string(e->request.id) + " " + e->request.l_user + ">"
                       + e->request.r_user + " t" + std::to_string(e->request.type) + " p"
                       + std::to_string(e->request.pid) + " @" + std::to_string(e->time));
    return rows;
}

Outcome run(const std::vector<Step>& steps, bool with_debug)
{
    clear_table();
    current_id = 15980;
    fake_now = 1000000;
    Outcome out;
    // Debug output may add lines, never change an answer.
    seams.output = [](const char*, std::size_t) {};
    debug = with_debug;
    std::vector<std::uint32_t> ids;   // nonzero ids answered, network order
    for (const Step& s : steps) {
        fake_now += s.advance;
        talk_request req = s.req;
        if (req.type == DELETE && !ids.empty())
            req.id = ids[ids.size() - 1 - std::min<std::size_t>(s.recent, ids.size() - 1)];
        talk_answer a = process(req);
        if (a.id != 0)
            ids.push_back(a.id);
        out.answers.push_back(describe(a));
    }
    out.table_after = table_rows();
    debug = 0;
    return out;
}

TEST_F(TableIndexTest, DebugOutputChangesNoAnswer)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const auto steps = random_steps(seed, 3000);
        Outcome debugged = run(steps, true);
        Outcome plain = run(steps, false);
        ASSERT_EQ(debugged.answers.size(), plain.answers.size());
        for (std::size_t i = 0; i < debugged.answers.size(); ++i)
            ASSERT_EQ(debugged.answers[i], plain.answers[i]) << "step " << i;
        EXPECT_EQ(debugged.table_after, plain.table_after);
    }
}

// A DELETE of an entry that expired behind a matching one (a LOOK_UP found
// the newer entry first) gets the same answer with and without "-d".
TEST_F(TableIndexTest, ExpiredEntryIsNotHereInBothModes)
{
    for (int with_debug : {0, 1}) {
        SCOPED_TRACE(with_debug);
        clear_table();
        debug = 0;
        fake_now = 1000;
        talk_answer old = process(wire_request(LEAVE_INVITE, "alice", "bob", 1));
        fake_now = 1050;
        process(wire_request(LEAVE_INVITE, "alice", "bob", 2));
        fake_now = 1070;   // the first has expired, the second has not
        debug = with_debug;
        EXPECT_EQ(process(wire_request(LOOK_UP, "bob", "alice")).answer, SUCCESS);
        EXPECT_EQ(process(wire_request(DELETE, "alice", "", 1, ntohl(old.id))).answer, NOT_HERE);
    }
}

// Requests that share a chain under one key are spread out under another:
// whoever finds colliding names or pids for one daemon gains nothing
// against the next.
TEST_F(TableIndexTest, ChainsDependOnTheKey)
{
    struct Case {
        const char* name;
        std::uint32_t (*bucket)(std::uint32_t i);
    };
    const Case cases[] = {
        {"pid", [](std::uint32_t i) {
             talk_request r = wire_request(LEAVE_INVITE, "alice", "bob");
             r.pid = i;
             return request_bucket(&r);
         }},
        {"names", [](std::uint32_t i) {
             return pair_bucket(("u" + std::to_string(i)).c_str(), "bob");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t target = c.bucket(0);
        std::vector<std::uint32_t> same;
        for (std::uint32_t i = 1; same.size() < 6 && i < 20 * NAME_BUCKETS; ++i)
            if (c.bucket(i) == target)
                same.push_back(i);
        ASSERT_EQ(same.size(), 6u);
        new_hash_key();
        const std::uint32_t now_target = c.bucket(0);
        int still = 0;
        for (std::uint32_t i : same)
            still += c.bucket(i) == now_target;
        EXPECT_LT(still, 3);
    }
}

TEST_F(TableIndexTest, ExpiredEntryNeverFoundAfterClockWentBack)
{
    fake_now = 1000;
    process(wire_request(LEAVE_INVITE, "old", "x"));
    fake_now = 900;   // set back: the next entry is younger in the age list
    process(wire_request(LEAVE_INVITE, "new", "y"));
    fake_now = 961;   // "new" has expired, "old" has not
    EXPECT_EQ(process(wire_request(LOOK_UP, "y", "new")).answer, NOT_HERE);
    EXPECT_EQ(find_request(&table->request), table);   // "old" is still there
    EXPECT_STREQ(table->request.l_user, "old");
    EXPECT_EQ(table->next, nullptr);
}

talk_request from_host(talk_request r, std::uint32_t host)
{
    r.ctl_addr.host = htonl(host);
    return r;
}

// Fills the table with `count` distinct invitations "f<i>" from `host`.
void fill(std::uint32_t host, int count, int first = 0)
{
    for (int i = first; i < first + count; ++i)
        process(from_host(wire_request(LEAVE_INVITE, "f", std::to_string(i).c_str(),
                                       static_cast<std::uint32_t>(i)),
                          host));
}

bool stored(const char* l_user, const char* r_user)
{
    return process(wire_request(LOOK_UP, r_user, l_user)).answer == SUCCESS;
}

TEST_F(TableIndexTest, FloodingHostLosesItsOwnOldestEntries)
{
    const std::uint32_t flooder = 0x0A000009;
    process(wire_request(LEAVE_INVITE, "alice", "bob"));   // another host
    fill(flooder, HOST_LIMIT);
    EXPECT_EQ(entry_count, HOST_LIMIT + 1);
    // "f0" is refreshed: "f1" is now that host's oldest.
    process(from_host(wire_request(LEAVE_INVITE, "f", "0", 0), flooder));
    console.clear();
    fill(flooder, 3, HOST_LIMIT);
    EXPECT_EQ(entry_count, HOST_LIMIT + 1);
    EXPECT_TRUE(stored("f", "0"));
    for (const char* gone : {"1", "2", "3"})
        EXPECT_FALSE(stored("f", gone)) << gone;
    EXPECT_TRUE(stored("f", "4"));
    EXPECT_TRUE(stored("f", std::to_string(HOST_LIMIT + 2).c_str()));
    EXPECT_TRUE(stored("alice", "bob"));
    // Told once, not for every entry.
    EXPECT_EQ(console_lines(),
              std::vector<std::string>{
                  "SYSERR:4  insert_table: 10.0.0.9 holds 15999 entries, its oldest give way"});
}

TEST_F(TableIndexTest, FullTableTakesFromRequesterOrElseTheOldest)
{
    struct Case {
        std::uint32_t requester;
        const char* gone;   // the entry that gives way
    };
    // Hosts 1..8 fill the table; host 8 stored first, host 1 last.
    for (const Case c : {Case{0x0A000101, "1>0"}, Case{0x0A000201, "8>0"}}) {
        SCOPED_TRACE(c.gone);
        clear_table();
        for (std::uint32_t h = 8; h >= 1; --h) {
            for (int i = 0; i < TABLE_LIMIT / 8; ++i)
                process(from_host(wire_request(LEAVE_INVITE, std::to_string(h).c_str(),
                                               std::to_string(i).c_str()),
                                  0x0A000100 + h));
        }
        ASSERT_EQ(entry_count, TABLE_LIMIT);
        process(from_host(wire_request(LEAVE_INVITE, "new", "x"), c.requester));
        EXPECT_EQ(entry_count, TABLE_LIMIT);
        EXPECT_TRUE(stored("new", "x"));
        std::string gone = c.gone;
        EXPECT_FALSE(stored(gone.substr(0, 1).c_str(), gone.substr(2).c_str()));
        EXPECT_TRUE(stored(gone.substr(0, 1).c_str(), "1"));
    }
}

TEST_F(TableIndexTest, ExpiryEmptiesTheIndexes)
{
    fill(0x0A000009, 1000);
    fake_now += 61;
    EXPECT_FALSE(stored("nobody", "nobody"));
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(entry_count, 0);
    EXPECT_EQ(oldest_entry, nullptr);
    EXPECT_EQ(index_host(htonl(0x0A000009)), nullptr);
}

}  // namespace
