/*
 * Tests the invitation table as reached through process, find_match, delete_invite and new_id,
 * driving time and the next id by setting fake_now and current_id directly. An invitation lives 60
 * seconds from when it was last stored: a repeated LEAVE_INVITE refreshes it, a LOOK_UP does not.
 * Ids run from 1 to 15999 and then wrap, so two entries can share an id. Newest entries sit at the
 * head of the table's list, and deletions must keep its prev and next links consistent.
 */
#include <arpa/inet.h>

#include "daemon/daemon.h"
#include "daemon/table.h"
#include "daemon_fixture.h"

namespace {

class TableTest : public DaemonTest {};

TEST_F(TableTest, InvitationLivesSixtySecondsAfterItWasStored)
{
    struct Case {
        int after;
        int answer;
    };
    // The boundary is inclusive: 60 seconds after storing still matches, 61 does not.
    for (const Case c : {Case{60, SUCCESS}, Case{61, NOT_HERE}}) {
        SCOPED_TRACE(c.after);
        clear_table();
        fake_now = 5000;
        process(wire_request(LEAVE_INVITE, "alice", "bob"));
        fake_now += c.after;
        EXPECT_EQ(process(wire_request(LOOK_UP, "bob", "alice")).answer, c.answer);
        EXPECT_EQ(table == nullptr, c.answer == NOT_HERE);   // the expired entry is freed
    }
}

TEST_F(TableTest, LookUpDoesNotRefreshButRepeatedInviteDoes)
{
    fake_now = 100;
    talk_answer first = process(wire_request(LEAVE_INVITE, "alice", "bob"));
    for (int i = 0; i < 10; ++i) {
        fake_now += 30;
        process(wire_request(LOOK_UP, "bob", "alice"));
        EXPECT_EQ(process(wire_request(LEAVE_INVITE, "alice", "bob")).id, first.id);
    }
    fake_now += 40;
    process(wire_request(LOOK_UP, "bob", "alice"));   // t+40 since refresh: still there
    // This is 40 + 21 = 61 seconds after the last refreshing invite, one past the lifetime.
    fake_now += 21;
    EXPECT_EQ(process(wire_request(LOOK_UP, "bob", "alice")).answer, NOT_HERE);
}

TEST_F(TableTest, ExpiredEntriesAreDeletedWithDebugLine)
{
    fake_now = 0;
    process(wire_request(LEAVE_INVITE, "old", "x"));
    fake_now = 50;
    process(wire_request(LEAVE_INVITE, "new", "y"));
    // At t=70 the entry stored at 0 is 70 seconds old and expires, while the one stored at 50 is
    // only 20 seconds old and stays.
    fake_now = 70;
    debug = 1;
    console.clear();
    EXPECT_EQ(find_match(&table->request), nullptr);
    const std::vector<std::string> expected = {
        "SYSERR:7  find_match: leave_invite: id 2, l_user new, r_user y, r_tty ",
        "SYSERR:7  deleting expired entry: leave_invite: id 1, l_user old, r_user x, r_tty ",
        "SYSERR:7  delete: leave_invite: id 1, l_user old, r_user x, r_tty ",
        "SYSERR:7  : leave_invite: id 2, l_user new, r_user y, r_tty ",
    };
    EXPECT_EQ(console_lines(), expected);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->next, nullptr);
    EXPECT_EQ(table->prev, nullptr);
}

TEST_F(TableTest, IdsRunFromOneTo15999AndWrap)
{
    EXPECT_EQ(new_id(), 1u);
    EXPECT_EQ(new_id(), 2u);
    current_id = 15998;
    EXPECT_EQ(new_id(), 15999u);
    // After 15999 the counter wraps to 1, skipping 0.
    EXPECT_EQ(new_id(), 1u);
    current_id = 15999;
    talk_answer ans = process(wire_request(LEAVE_INVITE, "alice", "bob"));
    // The answer carries the id in network order, hence ntohl.
    EXPECT_EQ(ntohl(ans.id), 1u);
    EXPECT_EQ(table->request.id, 1u);
}

TEST_F(TableTest, DeleteAfterWrapRemovesNewerOfSharedId)
{
    process(wire_request(LEAVE_INVITE, "alice", "bob", 1));     // id 1
    current_id = 0;
    process(wire_request(LEAVE_INVITE, "alice", "carol", 1));   // id 1 again
    // Both entries are alice's, and the newer one at the head (carol) is removed, leaving bob's
    // entry as the head with no prev.
    EXPECT_EQ(delete_invite(1, {"alice", 0, true}), SUCCESS);
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table->request.r_user, "bob");
    EXPECT_EQ(table->prev, nullptr);
}

TEST_F(TableTest, DeleteSkipsSharedIdOfSomeoneElse)
{
    process(wire_request(LEAVE_INVITE, "alice", "bob", 1));   // id 1
    current_id = 0;
    process(wire_request(LEAVE_INVITE, "carol", "dave", 1));  // id 1, newest
    // The head shares id 1 but belongs to carol, so alice's older entry is the one removed.
    EXPECT_EQ(delete_invite(1, {"alice", 0, true}), SUCCESS);
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table->request.l_user, "carol");
    EXPECT_EQ(table->next, nullptr);
}

TEST_F(TableTest, EmptyTable)
{
    talk_request req{};
    EXPECT_EQ(find_match(&req), nullptr);
    EXPECT_EQ(find_request(&req), nullptr);
    EXPECT_EQ(delete_invite(1, {"", 0, true}), NOT_HERE);
}

TEST_F(TableTest, DeletingMiddleEntryKeepsLinks)
{
    for (const char* name : {"a", "b", "c"})
        process(wire_request(LEAVE_INVITE, name, "x"));   // ids 1, 2, 3; head is 3
    // Removing id 2 must link 3 and 1 directly to each other in both directions.
    EXPECT_EQ(delete_invite(2, {"b", 0, true}), SUCCESS);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->request.id, 3u);
    ASSERT_NE(table->next, nullptr);
    EXPECT_EQ(table->next->request.id, 1u);
    EXPECT_EQ(table->next->prev, table);
    EXPECT_EQ(table->next->next, nullptr);
}

}  // namespace
