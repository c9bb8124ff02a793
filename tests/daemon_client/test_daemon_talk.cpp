// Daemon transactions against fake daemons on loopback.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <cstring>
#include <memory>

#include "client/core/startup.h"
#include "common/talk_proto.h"
#include "client/core/timing.h"
#include "client/daemon_client/probe_cache.h"
#include "daemon_client/daemon_test_env.h"

namespace {

// Both addresses are on loopback inside the private namespace. LOCAL is the address of `me`, and
// REMOTE is the default host of remote_user.
const char* const LOCAL = "127.0.0.1";
const char* const REMOTE = "127.0.0.2";

using daemon_ptr = std::unique_ptr<fake_daemon>;

// A null handler makes the fake daemon answer every request with answer_all's defaults, code 1 and
// id 0. run_old does the same on OLD_TALK_PORT with the old layout.
daemon_ptr run_new(const char* host, fake_daemon::handler h = nullptr)
{
    return std::make_unique<fake_daemon>(host, NEW_TALK_PORT, false, h);
}

daemon_ptr run_old(const char* host, fake_daemon::handler h = nullptr)
{
    return std::make_unique<fake_daemon>(host, OLD_TALK_PORT, true, h);
}

user_record* remote_user(const char* name, const char* host = REMOTE)
{
    user_record* u = fixture_peer(name);
    u->host_addr = ip(host);
    return u;
}

// A handler that answers probes only.
fake_daemon::handler probes_only(bool old_kind)
{
    // Probes get NOT_HERE, so the client takes the daemon as present. Every other request is
    // recorded but never answered.
    return [=](const bytes& req) {
        std::vector<bytes> out;
        if (is_probe(req))
            out.push_back(make_answer(old_kind, LOOK_UP, NOT_HERE, 0));
        return out;
    };
}

sockaddr_in client_addr(int d)
{
    // Keeps the port of the client's socket for daemon index d but sets the host to LOCAL, so a
    // fake daemon can send the client datagrams it did not ask for.
    sockaddr_in to = talkd[d].local_addr;
    to.sin_addr.s_addr = ip(LOCAL);
    return to;
}

}  // namespace

using daemon_talk = daemon_test;

TEST_F(daemon_talk, init_socket_registers_both_generations_and_probes_local_host)
{
    // Both daemons run on the local host, so init_socket finds new at index 1 and old at index 2.
    // The probe result has one bit per index, 0b110 for both.
    auto n = run_new(LOCAL);
    auto o = run_old(LOCAL);
    init_socket();
    EXPECT_EQ(new_daemon, 1);
    EXPECT_EQ(old_daemon, 2);
    EXPECT_EQ(ntohs(talkd[1].port), 518);
    EXPECT_EQ(ntohs(talkd[2].port), 517);
    EXPECT_EQ(probe_now(me->host_addr), 0b110u);

    // One request each: init_socket's probe of the local host was kept, so probe_now sent nothing
    // more. The probe's control port is the client socket of that generation, so each daemon
    // answers to its own one.
    ASSERT_EQ(n->requests().size(), 1u);
    request_view p = parse_request(n->requests()[0]);
    EXPECT_EQ(p.type, LOOK_UP);
    EXPECT_EQ(p.r_user, "murmo");
    EXPECT_EQ(p.r_tty, "");
    EXPECT_EQ(p.l_user, "me");
    EXPECT_EQ(p.addr_family, 2);
    EXPECT_EQ(p.ctl_port, ntohs(talkd[1].local_addr.sin_port));
    EXPECT_EQ(p.ctl_host, ip(LOCAL));
    ASSERT_EQ(o->requests().size(), 1u);
    EXPECT_EQ(parse_request(o->requests()[0]).ctl_port, ntohs(talkd[2].local_addr.sin_port));
}

// Which generation serves a user, by what the two hosts run.
TEST_F(daemon_talk, daemon_type_follows_the_generations_both_hosts_run)
{
    struct host_set {
        bool local_new, local_old, remote_new, remote_old;
    };
    // daemon_type 1 is the new generation and 2 the old. 0 is stored when no generation runs on
    // both hosts; each request then goes to the generation its own host runs.
    struct case_ {
        const char* what;
        host_set hosts;
        int daemon_type;        // stored in the user record
        int look_up_at;         // generation that got the LOOK_UP (remote host)
        int leave_invite_at;    // generation that got the LEAVE_INVITE (local host)
    } cases[] = {
        {"both run both", {true, true, true, true}, 1, 1, 1},
        {"callee only old", {true, true, false, true}, 2, 2, 2},
        {"callee only new, local only old", {false, true, true, false}, 0, 1, 2},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        // Client state is reset for each case, since the fixture's SetUp ran only once for the
        // whole test.
        TearDown();
        SetUp();
        // The daemons live for one case only, so their ports are free again for the next.
        daemon_ptr ln, lo, rn, ro;
        if (c.hosts.local_new) ln = run_new(LOCAL);
        if (c.hosts.local_old) lo = run_old(LOCAL);
        if (c.hosts.remote_new) rn = run_new(REMOTE);
        if (c.hosts.remote_old) ro = run_old(REMOTE);
        init_socket();
        user_record* bob = remote_user("bob");

        EXPECT_EQ(send_now(bob, LOOK_UP), NOT_HERE);
        EXPECT_EQ(send_now(bob, LEAVE_INVITE), NOT_HERE);
        EXPECT_EQ(bob->call.daemon_type, c.daemon_type);

        // Counts the requests of one type with probes left out. A generation that is not running
        // counts 0.
        auto got = [](const daemon_ptr& d, std::uint8_t type) {
            int n = 0;
            if (d)
                for (const bytes& r : d->requests_but_probes())
                    n += parse_request(r).type == type;
            return n;
        };
        // LOOK_UP goes to the remote host and LEAVE_INVITE to the local one, each exactly once and
        // only to the expected generation.
        EXPECT_EQ(got(c.look_up_at == 1 ? rn : ro, LOOK_UP), 1);
        EXPECT_EQ(got(c.look_up_at == 1 ? ro : rn, LOOK_UP), 0);
        EXPECT_EQ(got(c.leave_invite_at == 1 ? ln : lo, LEAVE_INVITE), 1);
        EXPECT_EQ(got(c.leave_invite_at == 1 ? lo : ln, LEAVE_INVITE), 0);
    }
}

TEST_F(daemon_talk, request_fields_and_effects_of_each_kind)
{
    // Every answer is SUCCESS with id 77. bob is on the local host, so this one daemon takes every
    // request.
    auto n = run_new(LOCAL, answer_all(false, SUCCESS, 77));
    init_socket();
    // The 13-letter name comes out in each request as its first 9 letters.
    user_record* bob = remote_user("bobbybobbybob", LOCAL);
    std::free(bob->tty_name);
    bob->tty_name = strdup("pts/3");
    bob->call.local_invite_id = 11;
    bob->call.remote_invite_id = 22;
    bob->sock_addr.sin_port = htons(4242);
    bob->sock_addr.sin_addr.s_addr = ip(LOCAL);

    // LEAVE_INVITE sends local_invite_id 11 and LOOK_UP sends remote_invite_id 22. Each answer
    // stores 77 back, so later requests send 77. WITHDRAW_INVITE goes out as DELETE, and the AUTO
    // kinds send +AUTO with an empty tty.
    struct case_ {
        int kind;
        std::uint8_t type;
        std::uint32_t id_sent;
        const char* l_user;
        const char* r_tty;
    } cases[] = {
        {LEAVE_INVITE, LEAVE_INVITE, 11, "me", "pts/3"},
        {LOOK_UP, LOOK_UP, 22, "me", "pts/3"},
        {DELETE, DELETE, 77, "me", "pts/3"},         // remote id from the LOOK_UP answer
        {WITHDRAW_INVITE, DELETE, 77, "me", "pts/3"},
        {LOOK_UP_AUTO, LOOK_UP, 77, "+AUTO", ""},
        {DELETE_AUTO, DELETE, 77, "+AUTO", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(send_now(bob, c.kind), SUCCESS);
        request_view v = parse_request(n->requests_but_probes().back());
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.id, c.id_sent);
        EXPECT_EQ(v.pid, bob->user_id);
        EXPECT_EQ(v.l_user, c.l_user);
        EXPECT_EQ(v.r_user, "bobbybobb");
        EXPECT_EQ(v.r_tty, c.r_tty);
        EXPECT_EQ(v.addr_family, 2);
        EXPECT_EQ(v.addr_port, 4242);
        // The master request goes back to the local user's name.
        char l_user[13];
        get_field(l_user, request.l_user, NAME_SIZE);
        EXPECT_STREQ(l_user, "me");
    }
    // The answers' id 77 has replaced both ids set at the start.
    EXPECT_EQ(bob->call.local_invite_id, 77u);
    EXPECT_EQ(bob->call.remote_invite_id, 77u);
}

TEST_F(daemon_talk, look_up_not_here_clears_remote_id)
{
    auto n = run_new(LOCAL, answer_all(false, NOT_HERE, 0));
    init_socket();
    user_record* bob = remote_user("bob", LOCAL);
    bob->call.remote_invite_id = 9;
    // A NOT_HERE answer to LOOK_UP resets the remote id, here 9, to 0.
    EXPECT_EQ(send_now(bob, LOOK_UP), NOT_HERE);
    EXPECT_EQ(bob->call.remote_invite_id, 0u);
}

TEST_F(daemon_talk, announce_ids_grow_by_five_across_users)
{
    auto n = run_new(LOCAL);
    auto r = run_new(REMOTE);
    init_socket();
    user_record* bob = remote_user("bob");
    user_record* carol = remote_user("carol", LOCAL);
    // One counter serves all users and steps by 5. bob's first ANNOUNCE sends 5 to the remote
    // host, carol's sends 10 to the local host, and bob's second sends 15.
    send_now(bob, ANNOUNCE);
    send_now(carol, ANNOUNCE);
    send_now(bob, ANNOUNCE);
    std::vector<std::uint32_t> ids;
    for (const bytes& q : r->requests_but_probes())
        ids.push_back(parse_request(q).id);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], 5u);
    EXPECT_EQ(ids[1], 15u);
    ASSERT_EQ(n->requests_but_probes().size(), 1u);
    EXPECT_EQ(parse_request(n->requests_but_probes()[0]).id, 10u);
}

TEST_F(daemon_talk, unknown_kind_is_refused)
{
    init_socket();
    user_record* bob = remote_user("bob");
    capture();
    // 7 is no kind send_dgram knows, so it gives -1 and a message.
    EXPECT_EQ(send_now(bob, 7), -1);
    EXPECT_NE(captured().find("send_dgram: unknown type\n"), std::string::npos);
}

TEST_F(daemon_talk, unknown_daemon_index_is_refused)
{
    init_socket();
    capture();
    int rc = 0;
    // Only indices 1 and 2 are registered. rc is read without running the loop, so the callback
    // has run before sendit returned.
    sendit(ip(LOCAL), 3, [&rc](int r) { rc = r; });
    EXPECT_EQ(rc, -1);
    EXPECT_NE(captured().find("Unkown daemon type: 3"), std::string::npos);
}

TEST_F(daemon_talk, stale_answer_is_flushed_and_stray_one_skipped)
{
    // The daemon first sends an answer of another type, then the real one.
    auto n = run_new(LOCAL, [](const bytes& req) {
        if (is_probe(req))
            return std::vector<bytes>{make_answer(false, LOOK_UP, NOT_HERE, 0)};
        // A real request gets two answers. The first, of type ANNOUNCE, must be skipped; the
        // second has the request's own type, read from byte 1, and id 42.
        return std::vector<bytes>{make_answer(false, ANNOUNCE, FAILED, 3),
                                  make_answer(false, req[1], SUCCESS, 42)};
    });
    init_socket();
    user_record* bob = remote_user("bob", LOCAL);
    // An answer of the same type left over from an earlier exchange.
    n->send_to(client_addr(1), make_answer(false, LOOK_UP, FAILED, 999));
    // Gives the stray datagram time to arrive before the exchange starts.
    usleep(100000);

    // Id 42 shows that the stale 999 was flushed and the ANNOUNCE answer skipped. Only one request
    // was sent, so no resend was needed.
    EXPECT_EQ(send_now(bob, LOOK_UP), SUCCESS);
    EXPECT_EQ(answer.id, htonl(42));
    EXPECT_EQ(bob->call.remote_invite_id, 42u);
    EXPECT_EQ(n->requests_but_probes().size(), 1u);
}

TEST_F(daemon_talk, old_look_up_answer_is_realigned_only_when_unpadded)
{
    const std::uint32_t host = ip("10.9.8.7");
    const std::uint16_t port = htons(5555);
    struct case_ {
        const char* what;
        bytes reply;
        std::uint32_t id;     // expected, host order
        bool addr_ok;         // port and host as sent
    };
    // Writes the family 2 big-endian, then the port and host, both already in network order.
    auto addr_bytes = [&](bytes& b, int at) {
        b[at] = 0;
        b[at + 1] = 2;
        std::memcpy(&b[at + 2], &port, 2);
        std::memcpy(&b[at + 4], &host, 4);
    };
    // Unpadded old answer, 22 bytes: type, code, the id at offset 2 and the address at 6.
    bytes unpadded(22, 0);
    unpadded[0] = LOOK_UP;
    unpadded[1] = SUCCESS;
    std::uint32_t id = htonl(0x01020304);
    std::memcpy(&unpadded[2], &id, 4);
    addr_bytes(unpadded, 6);

    // Padded, 24 bytes: the id at 4 and the address at 8, as make_answer lays it out.
    bytes padded(24, 0);
    padded[0] = LOOK_UP;
    padded[1] = SUCCESS;
    std::memcpy(&padded[4], &id, 4);
    addr_bytes(padded, 8);

    // id 2: bytes 6-7 read 2, and so do bytes 8-9 (the family).
    bytes two = padded;
    std::uint32_t id2 = htonl(2);
    std::memcpy(&two[4], &id2, 4);

    // In every case the id and the address must come out as sent. The id 2 case shows that a
    // padded reply is not taken for an unpadded one when bytes 6-7 look like a family.
    case_ cases[] = {
        {"unpadded", unpadded, 0x01020304, true},
        {"padded", padded, 0x01020304, true},
        {"padded, id 2", two, 2, true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        bytes reply = c.reply;
        auto o = run_old(LOCAL, [reply](const bytes& req) {
            if (is_probe(req))
                return std::vector<bytes>{make_answer(true, LOOK_UP, NOT_HERE, 0)};
            return std::vector<bytes>{reply};
        });
        init_socket();
        user_record* bob = remote_user("bob", LOCAL);
        // Filling answer with 0xAA and setting version 1 shows which fields the old reply writes:
        // type and address are set, while version is left alone.
        std::memset(&answer, 0xAA, sizeof answer);
        answer.version = 1;
        EXPECT_EQ(send_now(bob, LOOK_UP), SUCCESS);
        // 2 means the old generation served bob.
        EXPECT_EQ(bob->call.daemon_type, 2);
        EXPECT_EQ(bob->call.remote_invite_id, c.id);
        EXPECT_EQ(answer.version, 1);
        EXPECT_EQ(answer.type, LOOK_UP);
        EXPECT_EQ(answer.addr.port, port);
        EXPECT_EQ(answer.addr.host, host);
        EXPECT_EQ(wire_family(answer.addr), 2);
    }
}

TEST_F(daemon_talk, old_request_is_derived_from_the_master)
{
    auto o = run_old(LOCAL);
    init_socket();
    user_record* bob = remote_user("abcdefghijkl", LOCAL);
    std::free(bob->tty_name);
    bob->tty_name = strdup("0123456789abcdefXYZ");
    bob->call.local_invite_id = 0x10203;
    send_now(bob, LEAVE_INVITE);
    ASSERT_EQ(o->requests_but_probes().size(), 1u);
    const bytes q = o->requests_but_probes()[0];
    // 76 bytes is the old request size parse_request accepts. The name is cut to 9 letters and the
    // tty to its first 16 characters.
    ASSERT_EQ(q.size(), 76u);
    request_view v = parse_request(q);
    EXPECT_EQ(v.type, LEAVE_INVITE);
    EXPECT_EQ(v.l_user, "me");
    EXPECT_EQ(v.r_user, "abcdefghi");
    EXPECT_EQ(v.r_tty, "0123456789abcdef");
    EXPECT_EQ(v.id, 0x10203u);
    EXPECT_EQ(v.pid, bob->user_id);
    // The control port is the client's socket for the old generation.
    EXPECT_EQ(v.ctl_port, ntohs(talkd[2].local_addr.sin_port));
    EXPECT_EQ(v.ctl_host, ip(LOCAL));
}

// A daemon that answered the probe but then answers nothing is given up
// after its sends and remembered like a host without a daemon: nothing is
// sent there for a while, unless the user asks for a call.
TEST_F(daemon_talk, silent_daemon_is_given_up_remembered_and_auto_names_restored)
{
    auto n = run_new(LOCAL, probes_only(false));
    init_socket();
    timing.sendit_max_sends = 3;
    user_record* bob = remote_user("bob", LOCAL);
    capture();
    // With three sends allowed, exactly three go out and the exchange ends with -2.
    EXPECT_EQ(send_now(bob, LOOK_UP_AUTO), -2);
    EXPECT_NE(captured().find("sendit: no answer from daemon"), std::string::npos);
    auto sent = n->requests_but_probes();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(parse_request(sent[0]).l_user, "+AUTO");
    EXPECT_TRUE(known_without_daemon(ip(LOCAL)));

    // The host is now remembered as having no daemon, so this request is refused with -1 and
    // nothing is sent.
    EXPECT_EQ(send_now(bob, LOOK_UP), -1);
    EXPECT_EQ(n->requests_but_probes().size(), 3u);

    // The next request carries the local user's name again.
    timing.sendit_max_sends = 1;
    // probe_again lets the next request through. One send is enough to read which name it carried.
    probe_again = true;
    capture();
    send_now(bob, LEAVE_INVITE);
    // Ends the capture; its text is not checked.
    captured();
    EXPECT_EQ(n->requests_but_probes().size(), 4u);
    EXPECT_EQ(parse_request(n->requests_but_probes().back()).l_user, "me");
}

// A hang-up while an exchange waits for a silent daemon ends the client at
// once (status 3) instead of after the exchange gives up.
TEST_F(daemon_talk, hang_up_during_an_exchange_ends_the_client)
{
    // The threadsafe style runs the test again in a fresh child process, which the fake daemons'
    // running threads call for.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto local = run_new(LOCAL);
    auto remote = run_new(REMOTE, probes_only(false));
    init_socket();
    // A long wait, so only the hang-up can end send_now in time.
    timing.sendit_wait_seconds = 30;
    user_record* bob = remote_user("bob");
    // _exit(99) is reached only if send_now returns, which the expected status 3 rules out.
    EXPECT_EXIT(
        {
            install_signals();
            pid_t self = getpid();
            if (fork() == 0) {
                // The forked child waits a second, so the parent is already waiting in send_now,
                // then sends SIGHUP to the parent.
                sleep(1);
                kill(self, SIGHUP);
                _exit(0);
            }
            send_now(bob, LOOK_UP);
            _exit(99);
        },
        testing::ExitedWithCode(3), "");
}

TEST_F(daemon_talk, lost_answer_is_recovered_by_resending)
{
    int count = 0;
    // count is changed on the daemon's worker thread. Probes are always answered; the first real
    // request is dropped, and the resend gets SUCCESS with id 5.
    auto n = run_new(LOCAL, [&count](const bytes& req) {
        std::vector<bytes> out;
        if (is_probe(req) || ++count > 1)
            out.push_back(make_answer(false, req[1], SUCCESS, 5));
        return out;
    });
    init_socket();
    user_record* bob = remote_user("bob", LOCAL);
    EXPECT_EQ(send_now(bob, LEAVE_INVITE), SUCCESS);
    // Two requests show that the client resent after the lost answer.
    EXPECT_EQ(n->requests_but_probes().size(), 2u);
    EXPECT_EQ(bob->call.local_invite_id, 5u);
}

// A host without daemons is reported once and not probed again for a
// minute; a call the user asks for probes again, and a daemon that has come
// meanwhile is found and kept.
TEST_F(daemon_talk, host_without_daemons_is_remembered_for_a_while)
{
    // No fake daemon runs yet, so init_socket's probe of the local host fails, and that failure is
    // cached as well.
    init_socket();   // nothing answers on the local host either
    user_record* bob = remote_user("bob", "127.0.0.3");
    capture();
    // The failed probe is reported here. probe_now then uses the cached result, so the report
    // appears only once.
    EXPECT_EQ(send_now(bob, LOOK_UP), -1);
    EXPECT_EQ(probe_now(ip("127.0.0.3")), 0u);
    std::string out = captured();
    const auto first = out.find("No talk daemon on 127.0.0.3");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(out.find("No talk daemon on 127.0.0.3", first + 1), std::string::npos) << out;

    auto n = run_new("127.0.0.3");
    // The new daemon is not probed while the failure is remembered.
    EXPECT_EQ(probe_now(ip("127.0.0.3")), 0u);   // remembered: not asked
    EXPECT_EQ(n->requests().size(), 0u);
    probe_again = true;
    // probe_again forces a new probe, which finds the new generation, bit 0b10.
    EXPECT_EQ(probe_now(ip("127.0.0.3")), 0b10u);
    probe_again = false;
    // Kept: no second probe.
    EXPECT_EQ(probe_now(ip("127.0.0.3")), 0b10u);
    EXPECT_EQ(n->requests().size(), 1u);

    // A failure a minute old is probed again.
    for (daemon_cache_entry* c = daemon_cache; c; c = c->next)
        if (c->host == me->host_addr)
            c->expires = std::time(nullptr) - 1;
    // The local host's cached failure was made to expire, so a probe runs again and finds the
    // daemon started just now.
    auto local = run_new(LOCAL);
    EXPECT_EQ(probe_now(me->host_addr), 0b10u);
}

// A host that refuses the probe (port unreachable) is known at once to run
// no daemon of that generation: no waiting for the probe's time-outs.
TEST_F(daemon_talk, port_unreachable_gives_the_verdict_at_once)
{
    // Waits this long would make a probe of a silent host take many seconds, so finishing under 3
    // s shows that the closed ports' refusals ended each probe.
    timing.probe_wait_ms = 4000;
    timing.probe_gather_ms = 4000;
    init_socket();
    auto n = run_new("127.0.0.3");   // new generation only; 517 refuses
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_now(ip("127.0.0.3")), 0b10u);
    EXPECT_EQ(probe_now(ip("127.0.0.4")), 0u);   // nothing there at all
    const auto spent = std::chrono::steady_clock::now() - t0;
    // Without the refusals: 0.5 s gathering, then 5 attempts of 4 s.
    EXPECT_LT(spent, std::chrono::seconds(3));
}

// A host without a daemon is reported by what its ports did: closed ports
// mean no daemon runs there; a silent one names the port that kept silent
// (a daemon that is down, or a firewall dropping its datagrams).
TEST_F(daemon_talk, silent_ports_are_told_apart_from_closed_ones)
{
    // Two attempts keep the probes of the silent ports short.
    timing.probe_attempts = 2;
    struct case_ {
        const char* host;
        bool new_silent, old_silent;   // else the port is closed
        const char* text;
    } cases[] = {
        {"127.0.0.5", false, false,
         "No talk daemon on 127.0.0.5 (UDP ports 518 and 517 closed)"},
        {"127.0.0.6", true, true,
         "no answer from the talk daemon on 127.0.0.6 (UDP ports 518 and 517): is it running, "
         "and is the port open?"},
        {"127.0.0.7", true, false,
         "no answer from the talk daemon on 127.0.0.7 (UDP port 518; port 517 closed): is it "
         "running, and is the port open?"},
    };
    // A daemon that records requests and answers none makes a silent port. A port with no fake
    // daemon bound is closed.
    auto silent = [](const bytes&) { return std::vector<bytes>{}; };
    // Both local daemons run, so only the callee's host is in question.
    auto ln = run_new(LOCAL);
    auto lo = run_old(LOCAL);
    init_socket();
    for (const case_& c : cases) {
        SCOPED_TRACE(c.host);
        daemon_ptr n = c.new_silent ? run_new(c.host, silent) : nullptr;
        daemon_ptr o = c.old_silent ? run_old(c.host, silent) : nullptr;
        user_record* bob = remote_user("bob", c.host);
        capture();
        EXPECT_EQ(send_now(bob, LOOK_UP), -1);
        const std::string out = captured();
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
        // no_daemon_text gives the same text as the report that was shown.
        EXPECT_STREQ(no_daemon_text(ip(c.host)), c.text);
    }
}

// ---- Address masks and rewrite rules ----------------------------------------

TEST(addr_mask, trailing_zero_octets_make_a_network)
{
    struct case_ {
        const char* addr;
        const char* mask;
    } cases[] = {
        {"10.1.2.3", "255.255.255.255"}, {"10.1.2.0", "255.255.255.0"},
        {"10.1.0.0", "255.255.0.0"},     {"10.0.0.0", "255.0.0.0"},
        {"0.0.0.0", "0.0.0.0"},          {"0.0.0.7", "255.255.255.255"},
        {"10.0.2.0", "255.255.255.0"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(addr_mask(ip(c.addr)), ip(c.mask)) << c.addr;
}

TEST_F(daemon_talk, readdress_rules_choose_the_advertised_address)
{
    // Going by the cases, a rule tells peers within `on` the address `to` when `me` lies within
    // `from`. `told` is the address expected in the field.
    struct case_ {
        const char* what;
        const char* me_addr;
        const char *from, *to, *on;
        const char* peer;
        const char* told;
    } cases[] = {
        {"every peer", "10.1.2.3", "10.1.2.3", "192.0.2.9", "0.0.0.0", "198.51.100.1", "192.0.2.9"},
        {"rule for another machine", "10.1.2.4", "10.1.2.3", "192.0.2.9", "0.0.0.0",
         "198.51.100.1", "10.1.2.4"},
        {"network, peer inside", "10.1.2.3", "10.1.0.0", "192.0.2.0", "172.16.0.0", "172.16.5.6",
         "192.0.2.3"},
        {"network, peer outside", "10.1.2.3", "10.1.0.0", "192.0.2.0", "172.16.0.0",
         "172.17.5.6", "10.1.2.3"},
        {"to equals from", "10.1.2.3", "10.1.2.3", "10.1.2.3", "0.0.0.0", "198.51.100.1",
         "10.1.2.3"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the rules of earlier cases.
        reset_daemon_talk();
        me->host_addr = ip(c.me_addr);
        readdress_host(c.from, c.to, c.on);
        talk_addr field{};
        field.port = htons(1234);
        set_local_addr(&field, ip(c.peer));
        EXPECT_EQ(field.host, ip(c.told));
        // Only the host changes; family and port stay as they were.
        EXPECT_EQ(wire_family(field), 2);
        EXPECT_EQ(ntohs(field.port), 1234);
    }
}

TEST_F(daemon_talk, newest_rule_wins)
{
    me->host_addr = ip("10.1.2.3");
    readdress_host("10.1.2.3", "192.0.2.1", "0.0.0.0");
    readdress_host("10.1.2.3", "192.0.2.2", "172.16.0.0");
    talk_addr field{};
    set_local_addr(&field, ip("172.16.1.1"));
    EXPECT_EQ(field.host, ip("192.0.2.2"));
    set_local_addr(&field, ip("8.8.8.8"));
    EXPECT_EQ(field.host, ip("192.0.2.1"));
}

TEST_F(daemon_talk, readdress_with_unknown_host_adds_no_rule)
{
    capture();
    // A name under .invalid never resolves, so no rule is added after the message.
    readdress_host("10.1.2.3", "no-such-host.invalid", "0.0.0.0");
    EXPECT_NE(captured().find("Unknown host: 'no-such-host.invalid'"), std::string::npos);
    EXPECT_EQ(readdress_list, nullptr);
}
