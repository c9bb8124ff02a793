// Inviting, ringing and house-keeping against a scripted talk daemon on
// loopback; the callee "bob" lives on the local host.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/timing.h"
#include "client/menus/menu_engine.h"
#include "client/peer/call_errors.h"
#include "client/peer/call_status.h"
#include "client/peer/call_steps.h"
#include "client/peer/invite.h"
#include "client/peer/party.h"
#include "client/peer/questions.h"
#include "client/peer/peer_requests.h"
#include "client/peer/peer_stream.h"
#include "client/peer/keyboard.h"
#include "common/talk_proto.h"
#include "daemon_client/daemon_test_env.h"

namespace {

// What the daemon answers. LOOK_UPs find the queued addresses one by one,
// then nothing.
struct script {
    std::mutex m;
    std::deque<sockaddr_in> invitations;        // from bob, for LOOK_UP
    std::deque<sockaddr_in> auto_invitations;   // bob's "+AUTO", for LOOK_UP_AUTO
    std::uint8_t announce = SUCCESS;
    bool auto_silent = false;   // no answer to the auto-invitation
};

bytes answer_at(std::uint8_t type, std::uint8_t code, std::uint32_t id, const sockaddr_in* at)
{
    bytes a = make_answer(false, type, code, id);
    if (at) {
        talk_addr ta = to_talk_addr(*at);
        std::memcpy(&a[8], &ta, sizeof ta);
    }
    return a;
}

fake_daemon::handler scripted(std::shared_ptr<script> s)
{
    return [s](const bytes& req) {
        std::lock_guard<std::mutex> hold(s->m);
        request_view r = parse_request(req);
        if (is_probe(req))
            return std::vector<bytes>{answer_at(LOOK_UP, NOT_HERE, 0, nullptr)};
        switch (r.type) {
        case LOOK_UP: {
            auto& q = r.l_user == "+AUTO" ? s->auto_invitations : s->invitations;
            if (q.empty())
                return std::vector<bytes>{answer_at(LOOK_UP, NOT_HERE, 0, nullptr)};
            sockaddr_in at = q.front();
            q.pop_front();
            return std::vector<bytes>{answer_at(LOOK_UP, SUCCESS, 40, &at)};
        }
        case LEAVE_INVITE:
            if (r.r_user == "+AUTO" && s->auto_silent)
                return std::vector<bytes>{};
            return std::vector<bytes>{answer_at(LEAVE_INVITE, SUCCESS, 77, nullptr)};
        case ANNOUNCE:
            return std::vector<bytes>{answer_at(ANNOUNCE, s->announce, 0, nullptr)};
        default:
            return std::vector<bytes>{answer_at(r.type, SUCCESS, 0, nullptr)};
        }
    };
}

// A listening socket on loopback standing for a callee's stream socket.
struct listener {
    int fd;
    sockaddr_in addr{};
    listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = ip("127.0.0.1");
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd, 5);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    }
    ~listener() { close(fd); }
};

// An address where nobody listens: a refused, stale invitation.
sockaddr_in closed_port()
{
    listener gone;
    return gone.addr;
}

class Ringing : public daemon_test {
protected:
    void SetUp() override
    {
        daemon_test::SetUp();
        if (IsSkipped())
            return;
        daemon = std::make_unique<fake_daemon>("127.0.0.1", NEW_TALK_PORT, false, scripted(answers));
        init_socket();
        last_auto = std::time(nullptr);   // no auto-invitation renewal unless a test asks
    }

    void TearDown() override
    {
        daemon.reset();
        daemon_test::TearDown();
        fixture_reset();
    }

    // Requests since the last call, probes left out: "type l_user>r_user".
    std::vector<std::string> requests()
    {
        std::vector<std::string> out;
        auto all = daemon->requests_but_probes();
        static const char* names[] = {"leave", "look_up", "delete", "announce"};
        for (std::size_t i = seen; i < all.size(); i++) {
            request_view r = parse_request(all[i]);
            out.push_back(std::string(names[r.type & 3]) + " " + r.l_user + ">" + r.r_user);
        }
        seen = all.size();
        return out;
    }

    // The loop run until every call has ended its steps.
    static void settle()
    {
        run_loop_until([] {
            for (const user_record* u = wait_list; u; u = u->next)
                if (call_under_way(u))
                    return false;
            return dgram_in_flight() == 0 && connects_pending() == 0;
        });
    }

    user_record* waiting(const char* name)
    {
        for (user_record* u = wait_list; u; u = u->next)
            if (std::strcmp(u->user_name, name) == 0)
                return u;
        return nullptr;
    }

    std::shared_ptr<script> answers = std::make_shared<script>();
    std::unique_ptr<fake_daemon> daemon;
    std::size_t seen = 0;
};

using strings = std::vector<std::string>;

}  // namespace

TEST_F(Ringing, AnnouncedCallAndItsOutcomes)
{
    struct Case {
        std::uint8_t announce;
        const char* message;   // null: rung, left waiting
    };
    const Case cases[] = {
        {SUCCESS, nullptr},
        {PERMISSION_DENIED, "bob@hosta refusing messages (they can run \"mesg y\")\n"},
        {NOT_HERE, "bob@hosta not logged in (check the name; call again once they log in)\n"},
        {FAILED, "the talk daemon on hosta could not ring bob\n"},
        {MACHINE_UNKNOWN, "hosta cannot find the name of this host\n"},
        {BADVERSION, "the talk daemon on hosta speaks another protocol version\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announce);
        answers->announce = c.announce;
        capture();
        invite("bob", 1);
        settle();
        std::string said = captured();
        strings expect = {"look_up me>bob", "leave me>bob", "look_up +AUTO>bob", "announce me>bob"};
        user_record* bob = waiting("bob");
        if (c.message) {
            expect.push_back("delete me>bob");
            EXPECT_NE(said.find(c.message), std::string::npos) << said;
            EXPECT_EQ(bob, nullptr);
        } else {
            ASSERT_NE(bob, nullptr);
            EXPECT_TRUE(fd_registered(bob->fd));
            EXPECT_EQ(bob->call.local_invite_id, 77u);
            free_user(bob);
        }
        EXPECT_EQ(requests(), expect);
    }
}

// A named terminal changes what "not logged in" advises; no answer at all
// names the host that gave none.
TEST(RingFailureText, NamesTheCauseAndTheFix)
{
    struct Case {
        const char* tty;
        int answer;
        const char* text;
    } cases[] = {
        {"pts/3", NOT_HERE, "bob@hostb#pts/3 not logged in (not on pts/3: call without \"#pts/3\")"},
        {"", -1, "bob@hostb could not be rung (no answer from hostb in time; try again later)"},
        {"", 99, "bob@hostb could not be rung"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string full = std::string("bob@hostb") + (*c.tty ? "#" : "") + c.tty;
        user_record bob{};
        bob.full_name = full.data();
        bob.user_name = const_cast<char*>("bob");
        bob.host_str = const_cast<char*>("hostb");
        bob.tty_name = const_cast<char*>(c.tty);
        EXPECT_STREQ(ring_failure_text(&bob, c.answer), c.text);
    }
}

TEST_F(Ringing, AutoInviteNoticeInsteadOfAnnouncement)
{
    listener callee;
    answers->auto_invitations = {closed_port(), callee.addr};   // a stale one first
    invite("bob", 1);
    settle();
    EXPECT_EQ(requests(), (strings{"look_up me>bob", "leave me>bob", "look_up +AUTO>bob",
                                   "delete +AUTO>bob", "look_up +AUTO>bob"}));
    int conn = accept(callee.fd, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    unsigned char notice[V2_PKT_SIZE + 1];
    ssize_t n = recv(conn, notice, sizeof notice, MSG_WAITALL);
    close(conn);
    ASSERT_EQ(n, V2_PKT_SIZE);   // one notice, then the end of the stream
    EXPECT_EQ(notice[0], V2_AUTO);
    EXPECT_STREQ(reinterpret_cast<char*>(notice + 2), "me");
    EXPECT_STREQ(reinterpret_cast<char*>(notice + 14), "hosta");
    ASSERT_NE(waiting("bob"), nullptr);
}

// An invitation from the callee is answered at once: no invitation of our
// own, no ring; a stale one is deleted and the look-up repeated, one that
// points back at us is passed over.
TEST_F(Ringing, WaitingInvitationConnectsDirectly)
{
    listener callee;
    answers->invitations = {closed_port(), callee.addr};
    invite("bob", 1);
    settle();
    EXPECT_EQ(requests(), (strings{"look_up me>bob", "delete me>bob", "look_up me>bob"}));
    user_record* bob = waiting("bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_TRUE(fd_registered(bob->fd));
    int conn = accept(callee.fd, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    unsigned char edit[3];
    EXPECT_EQ(recv(conn, edit, 3, MSG_WAITALL), 3);
    EXPECT_EQ(edit[0], RUB_MARK);
    EXPECT_EQ(edit[2], 0x17);
    free_user(bob);
    close(conn);

    answers->invitations = {auto_addr};
    invite("carol", 0);
    settle();
    EXPECT_EQ(requests(), (strings{"look_up me>carol", "leave me>carol"}));
    EXPECT_NE(waiting("carol"), nullptr);
}

// The callee's side turns our stream to its invitation away before saying
// anything (closed or reset): we leave our own invitation and ring instead.
TEST_F(Ringing, RefusedStreamFallsBackToRinging)
{
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        listener callee;
        answers->invitations = {callee.addr};
        invite("bob", 1);
        settle();
        EXPECT_EQ(requests(), strings{"look_up me>bob"});
        int conn = accept(callee.fd, nullptr, nullptr);
        ASSERT_GE(conn, 0);
        if (reset) {
            linger now{1, 0};
            setsockopt(conn, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        close(conn);
        capture();
        run_loop_until([this] {
            const user_record* bob = waiting("bob");
            return bob && bob->call.phase == CALL_RINGING && !call_under_way(bob);
        }, 5000);
        const std::string said = captured();
        EXPECT_EQ(said.find("connect_user: bad read"), std::string::npos) << said;
        EXPECT_EQ(requests(), (strings{"leave me>bob", "look_up +AUTO>bob", "announce me>bob"}));
        user_record* bob = waiting("bob");
        ASSERT_NE(bob, nullptr);
        EXPECT_TRUE(fd_registered(bob->fd));
        EXPECT_NE(bob->sock_addr.sin_port, callee.addr.sin_port);
        free_user(bob);
    }
}

// Calls go on side by side: one whose callee's daemon answered the probe
// and then falls silent holds up no other, and is given up at its
// deadline (our invitation withdrawn, the failure reported) rather than
// after every send of every request.
TEST_F(Ringing, CallsGoOnSideBySideAndEndAtTheirDeadline)
{
    fake_daemon silent("127.0.0.2", NEW_TALK_PORT, false, [](const bytes& req) {
        std::vector<bytes> out;
        if (is_probe(req))
            out.push_back(answer_at(LOOK_UP, NOT_HERE, 0, nullptr));
        return out;
    });
    timing.call_limit_seconds = 1;
    timing.sendit_wait_seconds = 5;   // one send outlasts the call
    capture();
    invite("bob@127.0.0.2", 1);
    invite("carol", 1);
    run_loop_until([this] { return waiting("bob") == nullptr; }, 5000);
    // The withdrawal is not waited for by anything: wait for it here.
    run_loop_until([this] { return daemon->requests_but_probes().size() >= 5; }, 2000);
    const std::string said = captured();
    EXPECT_EQ(waiting("bob"), nullptr);
    EXPECT_NE(said.find("could not be rung"), std::string::npos) << said;
    user_record* carol = waiting("carol");
    ASSERT_NE(carol, nullptr);
    EXPECT_EQ(carol->call.phase, CALL_RINGING);
    EXPECT_FALSE(call_under_way(carol));
    EXPECT_EQ(requests(), (strings{"look_up me>carol", "leave me>carol", "look_up +AUTO>carol",
                                   "announce me>carol", "delete me>bob"}));
    EXPECT_EQ(silent.requests_but_probes().size(), 1u);
}

TEST_F(Ringing, HouseCleanRenewsAndRerings)
{
    invite("bob", 1);
    settle();
    user_record* bob = waiting("bob");
    ASSERT_NE(bob, nullptr);
    requests();

    // Not yet due: nothing.
    house_clean();
    settle();
    EXPECT_EQ(requests(), strings{});

    // Due while a question is open and auto-rering is off: renewed only.
    bob->call.last_ring -= timing.ring_interval;
    def_flags &= ~FLAG_RING;
    house_clean();
    settle();
    EXPECT_EQ(requests(), strings{"leave me>bob"});
    EXPECT_GE(bob->call.last_ring, std::time(nullptr) - 1);

    // "Rering bob@hosta?" is asked once (the one queued above and the new
    // one are the same question), opens and returns; 'n' keeps the callee
    // waiting unrung, 'y' rings.
    for (unsigned char answer : {'n', 'y'}) {
        SCOPED_TRACE(answer);
        bob->call.last_ring -= timing.ring_interval;
        house_clean();
        settle();
        EXPECT_FALSE(question_open()) << "asked only between passes of the main loop";
        serve_deferred_questions();
        ASSERT_TRUE(question_open());
        EXPECT_FALSE(deferred_questions_pending());
        unsigned char key = answer;
        my_input(me, &key, 1);
        settle();
        EXPECT_FALSE(question_open());
        EXPECT_FALSE(questions_waiting());
        ASSERT_EQ(waiting("bob"), bob);
        if (answer == 'n')
            EXPECT_EQ(requests(), strings{"leave me>bob"});
        else
            EXPECT_EQ(requests(), (strings{"leave me>bob", "look_up +AUTO>bob", "announce me>bob"}));
    }

    // With auto-rering: renewed and rung without a question.
    bob->call.last_ring -= timing.ring_interval;
    def_flags |= FLAG_RING;
    house_clean();
    settle();
    EXPECT_EQ(requests(), (strings{"leave me>bob", "look_up +AUTO>bob", "announce me>bob"}));

    // A ring that is refused drops the callee.
    answers->announce = PERMISSION_DENIED;
    bob->call.last_ring -= timing.ring_interval;
    capture();
    house_clean();
    settle();
    EXPECT_NE(captured().find("bob@hosta refusing messages"), std::string::npos);
    EXPECT_EQ(waiting("bob"), nullptr);
    EXPECT_EQ(requests(), (strings{"leave me>bob", "look_up +AUTO>bob", "announce me>bob", "delete me>bob"}));
}

TEST_F(Ringing, AutoInvitationRenewalAndItsFailure)
{
    last_auto = 0;
    house_clean();
    settle();
    EXPECT_EQ(requests(), strings{"leave me>+AUTO"});
    EXPECT_NE(auto_fd, -1);
    house_clean();   // renewed at most every 30 seconds
    EXPECT_EQ(requests(), strings{});

    answers->auto_silent = true;
    timing.sendit_max_sends = 1;
    last_auto -= timing.ring_interval;
    capture();
    house_clean();
    settle();
    EXPECT_NE(captured().find("house_clean: send_auto() failed"), std::string::npos);
    EXPECT_EQ(auto_fd, -1);
}

// A callee that a peer asked for is rung again only while that peer is
// still connected; its invitation is still renewed.
TEST_F(Ringing, NoReringOnceTheAskingPeerHasGone)
{
    def_flags |= FLAG_RING;
    invite("bob", 1);
    settle();
    user_record* bob = waiting("bob");
    ASSERT_NE(bob, nullptr);
    user_record* carol = fixture_peer("carol");
    push_connect_list(carol);
    note_asker(bob->user_id, carol);
    requests();

    bob->call.last_ring -= timing.ring_interval;
    house_clean();
    settle();
    EXPECT_EQ(requests(), (strings{"leave me>bob", "look_up +AUTO>bob", "announce me>bob"}));

    free_user(carol);
    bob->call.last_ring -= timing.ring_interval;
    house_clean();
    settle();
    EXPECT_EQ(requests(), strings{"leave me>bob"});
    EXPECT_EQ(waiting("bob"), bob);
}

namespace {

// A listening socket whose queue is full: a connect to it waits for an
// answer that never comes, like one whose SYN a firewall drops.
struct full_listener : listener {
    std::vector<int> queued;
    full_listener()
    {
        listen(fd, 0);
        for (int i = 0; i < 4; i++) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
            queued.push_back(c);
        }
    }
    ~full_listener()
    {
        for (int c : queued)
            close(c);
    }
};

sockaddr_in unreachable_address()
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = ip("10.9.9.9");   // no route in the test's namespace
    at.sin_port = htons(40123);
    return at;
}

}  // namespace

// An invitation of the callee that our connect cannot reach (no route, or
// no answer to the connect): we leave our own and ring, so that the callee
// connects the other way, and wait the call's time for it; then the call
// ends saying which port could not be reached.
TEST_F(Ringing, UnreachableInvitationAsksTheCalleeToConnect)
{
    full_listener hanging;
    struct Case {
        const char* what;
        sockaddr_in at;
    } cases[] = {
        {"no route", unreachable_address()},
        {"connect unanswered", hanging.addr},
    };
    timing.connect_limit_ms = 300;
    timing.call_limit_seconds = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answers->invitations = {c.at};
        capture();
        invite("bob", 1);
        run_loop_until([this] {
            const user_record* bob = waiting("bob");
            return bob && bob->call.step == CALL_STEP_AWAIT_BLOCKED;
        }, 5000);
        user_record* bob = waiting("bob");
        ASSERT_NE(bob, nullptr);
        EXPECT_TRUE(bob->call.unreachable);
        EXPECT_TRUE(fd_registered(bob->fd));   // our invitation's socket
        EXPECT_EQ(requests(), (strings{"look_up me>bob", "leave me>bob", "look_up +AUTO>bob",
                                       "announce me>bob"}));
        run_loop_until([this] { return waiting("bob") == nullptr; }, 5000);
        run_loop_until([this] { return daemon->requests_but_probes().size() >= seen + 1; }, 2000);
        const std::string said = captured();
        char text[96];
        std::snprintf(text, sizeof text, "cannot connect to %s port %u (TCP): a firewall may block it",
                      host_name(c.at.sin_addr.s_addr), unsigned{ntohs(c.at.sin_port)});
        EXPECT_NE(said.find(text), std::string::npos) << said;
        EXPECT_EQ(requests(), strings{"delete me>bob"});
    }
}

// Two calls crossing: the higher side (by address, then name; "me" sorts
// after "bob", before "zed") connects to the other's invitation at once;
// the lower one rings the other and, when it has not connected within
// timing.crossed_wait_ms, connects to the other's invitation itself.
TEST_F(Ringing, CrossedCallConnectsFromTheHigherSideElseTheLower)
{
    timing.crossed_wait_ms = 200;
    struct Case {
        const char* party;
        strings asked;   // after the nudge: our invitation is withdrawn once connected
    } cases[] = {
        {"bob", {"look_up me>bob", "delete me>bob"}},
        {"zed", {"look_up +AUTO>zed", "announce me>zed", "look_up me>zed", "delete me>zed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.party);
        invite(c.party, 1);
        settle();
        user_record* party = waiting(c.party);
        ASSERT_NE(party, nullptr);
        requests();
        listener theirs;
        answers->invitations = {theirs.addr};
        nudge_party(party, false);
        run_loop_until([&] { return party->call.step == CALL_STEP_NONE && !is_listening(party->fd); },
                       5000);
        ASSERT_FALSE(is_listening(party->fd)) << "no connect made";
        int conn = accept(theirs.fd, nullptr, nullptr);
        ASSERT_GE(conn, 0);
        unsigned char edit[3];
        EXPECT_EQ(recv(conn, edit, 3, MSG_WAITALL), 3);
        run_loop_until([&] { return daemon->requests_but_probes().size() >= seen + c.asked.size(); },
                       2000);
        EXPECT_EQ(requests(), c.asked);
        free_user(party);
        close(conn);
    }
}
