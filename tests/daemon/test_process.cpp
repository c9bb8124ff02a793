/*
 * Tests of the daemon's request handling: each test builds wire-format requests with wire_request,
 * passes them through process or process_request, and checks the answer fields, the global linked
 * list `table` and the text the daemon wrote to `console`. The tests share fixture state
 * (`sender`, `seams`, `debug`, `fake_now`), change it to play a remote host, a resolver or a later
 * clock, and call clear_table wherever one case's entries would change the next case's result.
 */
#include <arpa/inet.h>

#include <cstring>

#include "daemon/daemon.h"
#include "daemon/names.h"
#include "daemon/seams.h"
#include "daemon/process.h"
#include "daemon/table.h"
#include "daemon_fixture.h"

namespace {

// Counts entries by following `next` from the head, so an empty table (null head) gives 0.
int table_size()
{
    int n = 0;
    for (table_entry* e = table; e; e = e->next)
        ++n;
    return n;
}

class ProcessTest : public DaemonTest {};

// Each case spoils one field of an otherwise valid request. The refusal must still echo the
// request's type, give version 1 and id 0, log the case's line (nothing for an unknown type) and
// store nothing.
TEST_F(ProcessTest, RefusedRequestsEchoTypeWithIdZeroAndLog)
{
    struct Case {
        const char* name;
        void (*spoil)(talk_request&);
        int type;
        int answer;
        const char* log;
    };
    const Case cases[] = {
        {"version 0", [](talk_request& r) { r.version = 0; }, LOOK_UP, BADVERSION,
         "SYSERR:4  Bad protocol version 0\n"},
        {"version 2", [](talk_request& r) { r.version = 2; }, ANNOUNCE, BADVERSION,
         "SYSERR:4  Bad protocol version 2\n"},
        {"addr family in host order", [](talk_request& r) { r.addr.family = 2; },
         LEAVE_INVITE, BADADDR, "SYSERR:4  Bad address, family 512\n"},
        {"addr family 0", [](talk_request& r) { r.addr.family = 0; }, LOOK_UP, BADADDR,
         "SYSERR:4  Bad address, family 0\n"},
        {"ctl_addr family in host order", [](talk_request& r) { r.ctl_addr.family = 2; },
         LOOK_UP, BADCTLADDR, "SYSERR:4  Bad control address, family 512\n"},
        {"unknown type", [](talk_request&) {}, 7, UNKNOWN_REQUEST, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so that the exact comparison with c.log sees only this request's
        // output.
        console.clear();
        // On a little-endian host family 2 stored as-is travels as 0x02 0x00.
        talk_request req = wire_request(c.type, "alice", "bob", 1, 55);
        c.spoil(req);
        talk_answer ans = process(req);
        EXPECT_EQ(ans.version, 1);
        EXPECT_EQ(ans.type, c.type);
        EXPECT_EQ(ans.answer, c.answer);
        EXPECT_EQ(ans.id, 0u);
        EXPECT_EQ(console, c.log);
        // No refused request adds an entry, so the table stays empty across all cases without
        // clear_table.
        EXPECT_EQ(table, nullptr);
    }
}

// The second request has the same pid (fourth argument) but a different request id, 999. It must
// find the stored invitation and answer that entry's id, not create a second one.
TEST_F(ProcessTest, RepeatedLeaveInviteKeepsOneEntryAndId)
{
    talk_answer first = process(wire_request(LEAVE_INVITE, "alice", "bob", 7));
    talk_answer again = process(wire_request(LEAVE_INVITE, "alice", "bob", 7, 999));
    EXPECT_EQ(first.answer, SUCCESS);
    EXPECT_EQ(again.answer, SUCCESS);
    EXPECT_NE(first.id, 0u);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(table_size(), 1);
}

// bob's LOOK_UP, with the two users swapped, finds alice's invitation to bob. The port is set with
// htons and compared with htons, so the address is stored and answered in wire order with no
// conversion.
TEST_F(ProcessTest, LookUpAnswersStoredAddressInWireOrder)
{
    talk_request inv = wire_request(LEAVE_INVITE, "alice", "bob");
    inv.addr.port = htons(4321);
    talk_answer left = process(inv);
    talk_answer found = process(wire_request(LOOK_UP, "bob", "alice"));
    EXPECT_EQ(found.answer, SUCCESS);
    EXPECT_EQ(found.id, left.id);
    EXPECT_EQ(wire_family(found.addr), TALK_AF_INET);
    EXPECT_EQ(found.addr.port, htons(4321));
    EXPECT_EQ(found.addr.host, inv.addr.host);
}

// The inviter fills the address's padding bytes with 0x5A. The answer must carry zeros there and
// in `pad`.
TEST_F(ProcessTest, LookUpAnswerCarriesNoBytesOfTheInvitersChoosing)
{
    talk_request inv = wire_request(LEAVE_INVITE, "alice", "bob");
    std::memset(inv.addr.zero, 0x5A, sizeof inv.addr.zero);
    process(inv);
    talk_answer found = process(wire_request(LOOK_UP, "bob", "alice"));
    ASSERT_EQ(found.answer, SUCCESS);
    const std::uint8_t zero[8] = {};
    EXPECT_EQ(std::memcmp(found.addr.zero, zero, sizeof zero), 0);
    EXPECT_EQ(found.pad, 0);
}

// Only this host's users leave invitations (and delete them); from
// elsewhere look-ups and announcements work as before.
TEST_F(ProcessTest, InvitationsOnlyFromThisHost)
{
    talk_answer kept = process(wire_request(LEAVE_INVITE, "alice", "bob", 1));
    sender.local = false;
    sender.host = htonl(0x0A000063);
    struct Case {
        talk_request req;
        int answer;
    };
    const Case cases[] = {
        {wire_request(LEAVE_INVITE, "alice", "carol", 2), PERMISSION_DENIED},
        {wire_request(LEAVE_INVITE, "alice", "+AUTO", 1), PERMISSION_DENIED},
        {wire_request(LOOK_UP, "bob", "alice"), SUCCESS},
        {wire_request(ANNOUNCE, "mallory", "alice"), SUCCESS},
        {wire_request(DELETE, "alice", "", 1, ntohl(kept.id)), NOT_HERE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.req.r_user);
        talk_answer ans = process(c.req);
        EXPECT_EQ(ans.answer, c.answer);
        // Only the refused cases are checked for id 0.
        if (c.answer == PERMISSION_DENIED) {
            EXPECT_EQ(ans.id, 0u);
        }
    }
    // The refused invitations stored nothing, so look-ups for their r_users find nothing.
    EXPECT_EQ(process(wire_request(LOOK_UP, "carol", "alice")).answer, NOT_HERE);
    EXPECT_EQ(process(wire_request(LOOK_UP, "+AUTO", "alice")).answer, NOT_HERE);
    EXPECT_NE(console.find("leave_invite from another host refused: l_user alice, r_user carol"),
              std::string::npos);
}

// The caller is named after the host the ANNOUNCE came from, whatever its
// ctl_addr says.
TEST_F(ProcessTest, CallerNamedAfterTheRealSender)
{
    // The lambda captures nothing, so the address it was asked about is kept in a static local.
    static std::uint32_t asked;
    seams.start_lookup = [](std::uint32_t addr) {
        asked = addr;
        name_found(addr, addr == htonl(0x0A000063) ? "real" : "forged");
    };
    sender.host = htonl(0x0A000063);
    talk_request req = wire_request(ANNOUNCE, "alice", "bob");
    req.ctl_addr.host = htonl(0x0A000001);
    EXPECT_EQ(process(req).answer, SUCCESS);
    EXPECT_EQ(asked, htonl(0x0A000063));
    EXPECT_NE(console.find("connection requested by alice@real."), std::string::npos);
    EXPECT_EQ(console.find("forged"), std::string::npos);
}

// Both look-ups write into one answer record. The second one, which finds nothing, must zero
// `addr`, or the first look-up's inviter address would still be in it.
TEST_F(ProcessTest, LaterAnswersCarryNoEarlierInvitersAddress)
{
    process(wire_request(LEAVE_INVITE, "alice", "bob"));
    talk_request look = wire_request(LOOK_UP, "bob", "alice");
    talk_answer ans{};   // one answer record for the whole run, as in the daemon
    process_request(&look, &ans, sender);
    ASSERT_EQ(ans.answer, SUCCESS);
    talk_request other = wire_request(LOOK_UP, "carol", "alice");
    process_request(&other, &ans, sender);
    EXPECT_EQ(ans.answer, NOT_HERE);
    const talk_addr zero{};
    EXPECT_EQ(std::memcmp(&ans.addr, &zero, sizeof zero), 0);
}

// Different pids make two entries. The look-up answers the newer one's id.
TEST_F(ProcessTest, TwoClientsWithDifferentPidsNewerInvitationAnswers)
{
    process(wire_request(LEAVE_INVITE, "alice", "bob", 1));
    talk_answer newer = process(wire_request(LEAVE_INVITE, "alice", "bob", 2));
    EXPECT_EQ(table_size(), 2);
    EXPECT_EQ(process(wire_request(LOOK_UP, "bob", "alice")).id, newer.id);
}

TEST_F(ProcessTest, LookUpNeverFindsAnAnnouncement)
{
    process(wire_request(ANNOUNCE, "alice", "bob"));
    talk_answer ans = process(wire_request(LOOK_UP, "bob", "alice"));
    EXPECT_EQ(ans.answer, NOT_HERE);
    EXPECT_EQ(ans.id, 0u);
}

// count_shown counts the occurrences of the notice line in `console`, restarting each search one
// byte past the last match.
TEST_F(ProcessTest, AnnounceRepeatedIsShownOnceReannouncedIsShownAgain)
{
    const std::string shown = "vocto: connection requested by alice@host.";
    auto count_shown = [&] {
        int n = 0;
        for (auto p = console.find(shown); p != std::string::npos; p = console.find(shown, p + 1))
            ++n;
        return n;
    };
    talk_answer first = process(wire_request(ANNOUNCE, "alice", "bob"));
    EXPECT_EQ(first.answer, SUCCESS);
    EXPECT_EQ(count_shown(), 1);

    // Same pid and request id as the first: the stored announcement answers again with its id, and
    // nothing more is shown.
    talk_answer repeated = process(wire_request(ANNOUNCE, "alice", "bob"));
    EXPECT_EQ(repeated.answer, SUCCESS);
    EXPECT_EQ(repeated.id, first.id);
    EXPECT_EQ(count_shown(), 1);

    fake_now += 30;   // as a talk client rings again
    // The answer id is in network order, so ntohl gives the host-order value that wire_request
    // takes; adding 1 makes it a new request.
    talk_answer again = process(wire_request(ANNOUNCE, "alice", "bob", 1, ntohl(first.id) + 1));
    EXPECT_EQ(again.answer, SUCCESS);
    EXPECT_NE(again.id, first.id);
    EXPECT_EQ(count_shown(), 2);
    EXPECT_EQ(table_size(), 1);
    // The single entry was replaced. Its stored id equals the new answer's id in host order.
    EXPECT_EQ(table->request.id, ntohl(again.id));
}

TEST_F(ProcessTest, AnnounceFromNamelessHostIsMachineUnknownAndStoresNothing)
{
    talk_request req = wire_request(ANNOUNCE, "alice", "bob");
    req.ctl_addr.host = htonl(0x0A090909);
    talk_answer ans = process(req);
    EXPECT_EQ(ans.answer, MACHINE_UNKNOWN);
    EXPECT_EQ(table, nullptr);
    // No block; a line for the administrator.
    EXPECT_EQ(console, "SYSERR:6  announce: alice from 10.9.9.9 to bob refused: machine_unknown\n");
}

// A DELETE succeeds only for a requester who is the entry's l_user or r_user, compared exactly
// ("Alice" is not "alice", and an empty name matches neither). It always answers id 0, and the
// entry goes only on SUCCESS.
TEST_F(ProcessTest, DeleteOnlyByEitherPartyOfTheEntry)
{
    struct Case {
        const char* entry_l;
        const char* entry_r;
        const char* requester;
        int answer;
    };
    const Case cases[] = {
        {"alice", "bob", "alice", SUCCESS},
        {"alice", "bob", "bob", SUCCESS},
        {"alice", "bob", "carol", NOT_HERE},
        {"alice", "bob", "", NOT_HERE},
        {"alice", "bob", "Alice", NOT_HERE},
        {"alice", "+AUTO", "+AUTO", SUCCESS},
        {"alice", "+AUTO", "mallory", NOT_HERE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.requester) + " deleting " + c.entry_l + "->" + c.entry_r);
        // Each case leaves its own entry, so the table is emptied first.
        clear_table();
        talk_answer left = process(wire_request(LEAVE_INVITE, c.entry_l, c.entry_r));
        talk_answer del = process(wire_request(DELETE, c.requester, "", 1, ntohl(left.id)));
        EXPECT_EQ(del.answer, c.answer);
        EXPECT_EQ(del.id, 0u);
        EXPECT_EQ(table_size(), c.answer == SUCCESS ? 0 : 1);
    }
}

// An entry is deleted only from a host that could have left it: this host,
// or the host it came from; another host's DELETE finds nothing.
TEST_F(ProcessTest, DeleteOnlyFromThisHostOrTheEntrysOwn)
{
    request_origin here = sender;
    request_origin a{}, b{};
    a.host = htonl(0x0A000101);
    b.host = htonl(0x0A000202);
    struct Case {
        const char* name;
        int type;                  // of the entry
        const request_origin* by;  // who left it
        const request_origin* deleting;
        int answer;
    };
    const Case cases[] = {
        {"invitation, from this host", LEAVE_INVITE, &here, &here, SUCCESS},
        {"invitation, from another host", LEAVE_INVITE, &here, &a, NOT_HERE},
        {"announcement, from its host", ANNOUNCE, &a, &a, SUCCESS},
        {"announcement, from a third host", ANNOUNCE, &a, &b, NOT_HERE},
        {"announcement, from this host", ANNOUNCE, &a, &here, SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_table();
        // The sender changes between leaving the entry and deleting it, so the two requests come
        // from the case's two origins.
        sender = *c.by;
        talk_answer left = process(wire_request(c.type, "alice", "bob"));
        ASSERT_EQ(left.answer, SUCCESS);
        sender = *c.deleting;
        EXPECT_EQ(process(wire_request(DELETE, "alice", "", 1, ntohl(left.id))).answer,
                  c.answer);
        EXPECT_EQ(table_size(), c.answer == SUCCESS ? 0 : 1);
    }
}

TEST_F(ProcessTest, DeleteOfUnknownIdIsNotHere)
{
    // Id 5 is asked for while the table is empty.
    EXPECT_EQ(process(wire_request(DELETE, "alice", "", 1, 5)).answer, NOT_HERE);
    talk_answer left = process(wire_request(LEAVE_INVITE, "alice", "bob"));
    // One past the only stored id finds nothing, and the entry stays.
    EXPECT_EQ(process(wire_request(DELETE, "alice", "", 1, ntohl(left.id) + 1)).answer, NOT_HERE);
    EXPECT_EQ(table_size(), 1);
}

TEST_F(ProcessTest, DebugLinesOfALookUpWalk)
{
    process(wire_request(LEAVE_INVITE, "alice", "bob"));    // id 1, older
    process(wire_request(LEAVE_INVITE, "carol", "dave"));   // id 2, newest
    // Debug is switched on only now, so the expected lines hold nothing from the two invitations.
    debug = 1;
    console.clear();
    process(wire_request(LOOK_UP, "bob", "alice", 9, 3));
    const std::vector<std::string> expected = {
        "SYSERR:7  process_request: look_up: id 3, l_user bob, r_user alice, r_tty ",
        "SYSERR:7  find_match: look_up: id 3, l_user bob, r_user alice, r_tty ",
        "SYSERR:7  : leave_invite: id 2, l_user carol, r_user dave, r_tty ",
        "SYSERR:7  : leave_invite: id 1, l_user alice, r_user bob, r_tty ",
        "SYSERR:7  process_request: look_up: success, id 1",
    };
    // The walk lists entries newest first: id 2, which does not match, then id 1, which does. The
    // request's own id 3 appears only in the first two lines.
    EXPECT_EQ(console_lines(), expected);
}

// With 1000 entries, each round's searches would otherwise log a line per entry passed. The size
// limit and the "more entries" line check that the walk output is cut short.
TEST_F(ProcessTest, DebugOutputOfAFullTableIsBounded)
{
    for (int i = 0; i < 1000; ++i)
        process(wire_request(LEAVE_INVITE, ("u" + std::to_string(i)).c_str(), "bob"));
    debug = 1;
    console.clear();
    for (int i = 0; i < 5; ++i) {
        process(wire_request(LOOK_UP, "nobody", "u0"));                  // walks every entry
        process(wire_request(LEAVE_INVITE, "u0", "bob", 1));             // found at the end
        process(wire_request(DELETE, "nobody", "", 1, 9999));            // no such id
        process(wire_request(ANNOUNCE, ("a" + std::to_string(i)).c_str(), "bob"));
    }
    // Each search shows DEBUG_WALK_LINES entries and counts the rest: a
    // few kB, where a line per entry passed made 1.5 MB.
    EXPECT_LT(console.size(), 40000u);
    EXPECT_NE(console.find("SYSERR:7  : 992 more entries\n"), std::string::npos);
}

TEST_F(ProcessTest, DebugLinesOfADeleteWalk)
{
    process(wire_request(LEAVE_INVITE, "alice", "bob"));    // id 1
    process(wire_request(LEAVE_INVITE, "carol", "dave"));   // id 2
    debug = 1;
    console.clear();
    // The DELETE carries request id 1, the id of alice's invitation.
    process(wire_request(DELETE, "alice", "", 4, 1));
    const std::vector<std::string> expected = {
        "SYSERR:7  process_request: delete: id 1, l_user alice, r_user , r_tty ",
        "SYSERR:7  delete_invite(1)",
        "SYSERR:7  : leave_invite: id 2, l_user carol, r_user dave, r_tty ",
        "SYSERR:7  delete: leave_invite: id 1, l_user alice, r_user bob, r_tty ",
        "SYSERR:7  process_request: delete: success, id 0",
    };
    // Entries passed over are shown with ":" and the removed one with "delete:"; the answer's id
    // is 0.
    EXPECT_EQ(console_lines(), expected);
}

}  // namespace
