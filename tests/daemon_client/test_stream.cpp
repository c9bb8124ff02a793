// Stream sockets, the auto-invite port and host lookups.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/error.h"
#include "client/core/timing.h"
#include "client/peer/peer_stream.h"
#include "common/auto_notice.h"
#include "common/talk_proto.h"
#include "daemon_client/daemon_test_env.h"
#include "support/sockets.h"

namespace {

void answer_points_at(const sockaddr_in& sa)
{
    answer.addr = to_talk_addr(sa);
}

}  // namespace

using stream = daemon_test;

TEST_F(stream, newsock_listens_and_advertises_the_rewritten_address)
{
    me->host_addr = ip("127.0.0.1");
    readdress_host("127.0.0.1", "192.0.2.7", "127.0.0.2");
    user_record* bob = fixture_peer("bob");
    bob->host_addr = ip("127.0.0.2");
    ASSERT_EQ(newsock(bob), 0);
    ASSERT_GT(bob->fd, 0);
    EXPECT_EQ(fd_to_user[bob->fd], bob);
    talk_addr wire;
    std::memcpy(&wire, &bob->sock_addr, sizeof wire);
    EXPECT_EQ(wire_family(wire), 2);
    EXPECT_EQ(wire.host, ip("192.0.2.7"));
    EXPECT_NE(wire.port, 0);
    EXPECT_EQ(std::memcmp(&bob->peer_addr, &bob->sock_addr, sizeof bob->sock_addr), 0);

    // It really listens at that port.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = wire.port;
    to.sin_addr.s_addr = ip("127.0.0.1");
    int c = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    close(c);
}

TEST_F(stream, connect_to_connects_and_records_both_ends)
{
    sockaddr_in there;
    int lfd = loopback_listener(&there);
    answer_points_at(there);
    user_record* bob = fixture_peer("bob");
    int fd = connect_to(bob);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(bob->fd, fd);
    EXPECT_EQ(fd_to_user[fd], bob);
    EXPECT_EQ(bob->peer_addr.sin_port, there.sin_port);
    EXPECT_EQ(bob->peer_addr.sin_addr.s_addr, there.sin_addr.s_addr);
    EXPECT_EQ(bob->peer_addr.sin_family, AF_INET);
    sockaddr_in local;
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    EXPECT_EQ(bob->sock_addr.sin_port, local.sin_port);

    // A second look-up that finds the same address is ours already.
    EXPECT_EQ(connect_to(nullptr), -3);
    close(lfd);
}

TEST_F(stream, connect_to_refuses_own_addresses_without_a_socket)
{
    user_record* bob = fixture_peer("bob");
    ASSERT_EQ(newsock(bob), 0);
    init_autoport();
    ASSERT_NE(auto_fd, -1);

    struct case_ {
        const char* what;
        sockaddr_in addr;
    } cases[] = {
        {"an invited user's listening address", bob->peer_addr},
        {"the auto-invite port", auto_addr},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        answer_points_at(c.addr);
        int probe = dup(0);   // the next descriptor a socket would get
        close(probe);
        capture();
        EXPECT_EQ(connect_to(bob), -3);
        EXPECT_EQ(captured().find("connect_to"), std::string::npos);
        int next = dup(0);
        EXPECT_EQ(next, probe);
        close(next);
    }
}

TEST_F(stream, connect_to_a_closed_port_is_refused_quietly)
{
    sockaddr_in there;
    int lfd = loopback_listener(&there);
    close(lfd);
    answer_points_at(there);
    errno = EINVAL;
    capture();
    EXPECT_EQ(connect_to(nullptr), -2);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(captured(), "");
}

TEST_F(stream, init_autoport_listens_and_registers)
{
    me->host_addr = ip("127.0.0.1");
    auto_ids[1] = 5;
    init_autoport();
    ASSERT_NE(auto_fd, -1);
    EXPECT_TRUE(fd_registered(auto_fd));
    EXPECT_EQ(auto_addr.sin_addr.s_addr, ip("127.0.0.1"));
    EXPECT_NE(auto_addr.sin_port, 0);
    EXPECT_EQ(auto_ids[1], 0u);
}

// Connections to the auto-invite port that do not carry a notice.
TEST_F(stream, read_autoport_rejects_what_is_not_a_notice)
{
    init_autoport();
    ASSERT_NE(auto_fd, -1);
    bytes short_one(10, 0);
    short_one[0] = V2_AUTO;
    bytes import(V2_PKT_SIZE, 0);
    import[0] = V2_IMPORT;
    std::memcpy(&import[2], "bob", 3);
    std::memcpy(&import[14], "hostb", 5);
    struct case_ {
        const char* what;
        bytes data;
    } cases[] = {{"10 bytes", short_one}, {"first byte 0x83", import}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = auto_addr;
        to.sin_family = AF_INET;
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        ASSERT_EQ(write(s, c.data.data(), c.data.size()), static_cast<ssize_t>(c.data.size()));
        shutdown(s, SHUT_WR);
        capture();
        read_autoport(auto_fd);
        EXPECT_NE(captured().find("read_autoport: unknown auto-invite connection\n"),
                  std::string::npos);
        // The connection was closed from our side.
        char b;
        EXPECT_EQ(read(s, &b, 1), 0);
        close(s);
    }
    EXPECT_NE(auto_fd, -1);
}

TEST_F(stream, host_lookups)
{
    struct case_ {
        const char* name;
        std::uint32_t addr;
    } cases[] = {
        {"10.1.2.3", ip("10.1.2.3")},
        {"localhost", ip("127.0.0.1")},
        {"no-such-host.invalid", 0xffffffffu},
        {"10.1.2.3.4", 0xffffffffu},
    };
    for (const case_& c : cases) {
        capture();
        EXPECT_EQ(get_host_addr(c.name), c.addr) << c.name;
        EXPECT_EQ(captured(), "") << c.name;
    }
    EXPECT_STREQ(host_name(ip("127.0.0.3")), "127.0.0.3");
}

// ---- The auto-invitation at the local daemons --------------------------------

namespace {

struct auto_daemons {
    std::mutex lock;
    std::vector<std::pair<int, bytes>> seen;   // generation, request; probes left out
    std::unique_ptr<fake_daemon> n, o;

    explicit auto_daemons(bool answer_new = true)
    {
        n = std::make_unique<fake_daemon>("127.0.0.1", NEW_TALK_PORT, false, handler(1, 41, answer_new));
        o = std::make_unique<fake_daemon>("127.0.0.1", OLD_TALK_PORT, true, handler(2, 31, true));
    }

    fake_daemon::handler handler(int gen, std::uint32_t id, bool answers)
    {
        return [this, gen, id, answers](const bytes& req) {
            std::vector<bytes> out;
            bool probe = is_probe(req);
            if (!probe) {
                std::lock_guard<std::mutex> g(lock);
                seen.emplace_back(gen, req);
            }
            if (probe || answers)
                out.push_back(make_answer(gen == 2, parse_request(req).type, SUCCESS, id));
            return out;
        };
    }

    std::vector<std::pair<int, bytes>> requests()
    {
        std::lock_guard<std::mutex> g(lock);
        return seen;
    }
};

}  // namespace

TEST_F(stream, send_auto_advertises_the_port_highest_generation_first)
{
    auto_daemons d;
    init_socket();
    ASSERT_NE(auto_fd, -1);
    EXPECT_EQ(send_auto_now(LEAVE_INVITE), 0);
    auto seen = d.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, 2);
    EXPECT_EQ(seen[1].first, 1);
    for (auto& [gen, req] : seen) {
        request_view v = parse_request(req);
        EXPECT_EQ(v.type, LEAVE_INVITE);
        EXPECT_EQ(v.id, 0u);
        EXPECT_EQ(v.pid, 1u);
        EXPECT_EQ(v.l_user, "me");
        EXPECT_EQ(v.r_user, "+AUTO");
        EXPECT_EQ(v.r_tty, "");
        EXPECT_EQ(v.addr_family, 2);
        EXPECT_EQ(htons(v.addr_port), auto_addr.sin_port);
        EXPECT_EQ(v.addr_host, ip("127.0.0.1"));
    }
    EXPECT_EQ(auto_ids[1], 41u);
    EXPECT_EQ(auto_ids[2], 31u);

    // A renewal sends the ids the daemons gave.
    EXPECT_EQ(send_auto_now(LEAVE_INVITE), 0);
    seen = d.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(parse_request(seen[2].second).id, 31u);
    EXPECT_EQ(parse_request(seen[3].second).id, 41u);
}

TEST_F(stream, kill_auto_withdraws_once_and_closes)
{
    auto_daemons d;
    init_socket();
    ASSERT_NE(auto_fd, -1);
    send_auto_now(LEAVE_INVITE);
    int fd = auto_fd;
    kill_auto();
    kill_auto();
    EXPECT_EQ(auto_fd, -1);
    EXPECT_FALSE(fd_registered(fd));
    // Sent once each, no answer awaited.
    run_loop_until([&d] { return d.requests().size() >= 4; }, 2000);
    auto seen = d.requests();
    ASSERT_EQ(seen.size(), 4u);
    for (int i : {2, 3}) {
        request_view v = parse_request(seen[i].second);
        EXPECT_EQ(v.type, DELETE);
        EXPECT_EQ(v.r_user, "+AUTO");
        EXPECT_EQ(v.id, seen[i].first == 1 ? 41u : 31u);
    }
    // Once closed, nothing is advertised.
    EXPECT_EQ(send_auto_now(LEAVE_INVITE), 0);
    EXPECT_EQ(d.requests().size(), 4u);
}

TEST_F(stream, send_auto_reports_a_failed_generation)
{
    auto_daemons d(false);   // the new daemon answers only probes
    init_socket();
    timing.sendit_max_sends = 1;
    capture();
    EXPECT_EQ(send_auto_now(LEAVE_INVITE), -1);
    captured();
    EXPECT_EQ(auto_ids[2], 31u);   // the old one still took it
}

// The user is told once, at start, what a host without a daemon means;
// renewals then send nothing and say nothing.
TEST_F(stream, send_auto_without_local_daemons_sends_nothing)
{
    capture();
    init_socket();
    settle_exchanges();
    EXPECT_NE(captured().find("no calls can be received (start voctod)"), std::string::npos);
    ASSERT_NE(auto_fd, -1);
    capture();
    EXPECT_EQ(send_auto_now(LEAVE_INVITE), 0);
    EXPECT_EQ(captured().find("No talk daemon on"), std::string::npos);
}

namespace {

// A connection to the auto-invite port from `source` (a loopback address),
// taken by the port at once.
int caller_from(const char* source)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = ip(source);
    bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to = auto_addr;
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip("127.0.0.1");
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        ADD_FAILURE() << "cannot reach the auto-invite port";
    read_autoport(auto_fd);
    return s;
}

// True when the port has closed its end of s.
bool dropped(int s)
{
    char b;
    return recv(s, &b, 1, MSG_DONTWAIT) == 0;
}

// Somebody awaited, so that a pass of the main loop does not end the program.
void await_somebody()
{
    push_wait_list(new_user("ghost", nullptr, nullptr));
    last_clean = std::time(nullptr);   // and no house cleaning meanwhile
}

std::string called_back;
void note_caller(const char* name, const char* host)
{
    called_back = std::string(name) + "@" + host;
}

}  // namespace

// Silent connections never keep a real caller out: each source holds a
// couple, all of them together a bounded number, the oldest going first.
TEST_F(stream, auto_invite_port_bounds_silent_callers)
{
    struct case_ {
        const char* what;
        int sources;         // distinct addresses 127.0.1.N, in turn
        int connections;     // silent connections opened
        int pending;         // left waiting for their notices
        int first_kept;      // the connections from here on are still open
    } cases[] = {
        {"8 from one source", 1, 8, AUTOPORT_PER_SOURCE, 8 - AUTOPORT_PER_SOURCE},
        {"one each from 8 sources", 8, 8, 8, 0},
        {"24 from 24 sources", 24, 24, AUTOPORT_PENDING_MAX, 24 - AUTOPORT_PENDING_MAX},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        fixture_reset();
        display_kind = DISPLAY_NONE;
        auto_caller = note_caller;
        called_back.clear();
        me->host_addr = ip("127.0.0.1");
        await_somebody();
        init_autoport();
        ASSERT_NE(auto_fd, -1);
        std::vector<int> silent;
        for (int i = 0; i < c.connections; i++) {
            const std::string source = "127.0.1." + std::to_string(1 + i % c.sources);
            silent.push_back(caller_from(source.c_str()));
        }
        EXPECT_EQ(autoport_pending(), c.pending);
        for (int i = 0; i < c.connections; i++)
            EXPECT_EQ(dropped(silent[i]), i < c.first_kept) << "connection " << i;

        // A real caller's notice is read at once.
        int real = caller_from("127.0.2.1");
        EXPECT_EQ(called_back, "");
        bytes notice(AUTO_NOTICE_SIZE, 0);
        notice[0] = AUTO_NOTICE_TYPE;
        std::memcpy(&notice[2], "carol", 5);
        std::memcpy(&notice[14], "hostc", 5);
        ASSERT_EQ(write(real, notice.data(), notice.size()), AUTO_NOTICE_SIZE);
        main_loop_pass();
        EXPECT_EQ(called_back, "carol@hostc");
        EXPECT_TRUE(dropped(real));
        close(real);
        for (int s : silent)
            close(s);
    }
}

// A connection that sends no whole notice within timing.notice_read_ms goes,
// the other waiting callers with it once their time is up too; the window
// says so once.
TEST_F(stream, auto_invite_caller_silent_too_long_is_dropped)
{
    timing.notice_read_ms = 200;
    me->host_addr = ip("127.0.0.1");
    await_somebody();
    init_autoport();
    ASSERT_NE(auto_fd, -1);
    const int silent = caller_from("127.0.1.1");
    const int partial = caller_from("127.0.1.2");
    const unsigned char part[] = {AUTO_NOTICE_TYPE, 0, 'x'};
    ASSERT_EQ(write(partial, part, sizeof part), 3);
    main_loop_pass();
    EXPECT_EQ(autoport_pending(), 2);
    EXPECT_FALSE(dropped(silent));
    usleep(300000);
    main_loop_pass();
    EXPECT_EQ(autoport_pending(), 0);
    EXPECT_TRUE(dropped(silent));
    EXPECT_TRUE(dropped(partial));
    close(silent);
    close(partial);
}
