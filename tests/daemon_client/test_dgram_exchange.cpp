// The exchange engine: requests re-sent on the loop's timer, answers
// matched to their exchange, many exchanges at once, and the loop free for
// everything else meanwhile.
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client/daemon_client/probe_cache.h"
#include "common/talk_proto.h"
#include "daemon_client/daemon_test_env.h"

namespace {

const char* const LOCAL = "127.0.0.1";
const char* const SILENT = "127.0.0.2";

using clock_type = std::chrono::steady_clock;

// A daemon that answers probes only, and notes when each request came.
struct timed_daemon {
    std::mutex m;
    std::vector<clock_type::time_point> times;
    std::unique_ptr<fake_daemon> daemon;

    explicit timed_daemon(const char* host)
    {
        daemon = std::make_unique<fake_daemon>(host, NEW_TALK_PORT, false, [this](const bytes& req) {
            std::vector<bytes> out;
            if (is_probe(req)) {
                out.push_back(make_answer(false, LOOK_UP, NOT_HERE, 0));
            } else {
                std::lock_guard<std::mutex> hold(m);
                times.push_back(clock_type::now());
            }
            return out;
        });
    }

    std::vector<clock_type::time_point> sent()
    {
        std::lock_guard<std::mutex> hold(m);
        return times;
    }
};

user_record* user_at(const char* name, const char* host)
{
    user_record* u = fixture_peer(name);
    u->host_addr = ip(host);
    push_wait_list(u);
    return u;
}

sockaddr_in client_addr()
{
    sockaddr_in to = talkd[new_daemon].local_addr;
    to.sin_addr.s_addr = ip(LOCAL);
    return to;
}

struct outcome {
    int rc = -100;
    std::uint32_t id = 0;   // the answer's, host order
};

dgram_done note(outcome* o)
{
    return [o](int rc) {
        o->rc = rc;
        if (rc >= 0)
            o->id = ntohl(answer.id);
    };
}

}  // namespace

using dgram_exchange = daemon_test;

// Each send of a request waits timing.sendit_wait_seconds for its answer;
// after timing.sendit_max_sends sends the exchange fails. Meanwhile the
// loop serves other descriptors.
TEST_F(dgram_exchange, resends_on_the_timer_while_the_loop_runs_on)
{
    auto local = std::make_unique<fake_daemon>(LOCAL, NEW_TALK_PORT, false);
    timed_daemon silent(SILENT);
    init_socket();
    timing.sendit_wait_seconds = 1;
    timing.sendit_max_sends = 3;
    user_record* bob = user_at("bob", SILENT);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    static int served_in_flight;
    served_in_flight = 0;
    add_fd(p[0], [](int fd) {
        char c;
        if (read(fd, &c, 1) == 1 && dgram_in_flight() > 0)
            ++served_in_flight;
    });
    std::thread typist([&] {
        for (int i = 0; i < 5; ++i) {
            usleep(300000);
            if (write(p[1], "k", 1) != 1)
                break;
        }
    });

    outcome o;
    const auto start = clock_type::now();
    capture();
    send_dgram(bob, LOOK_UP, note(&o));
    run_loop_until([&o] { return o.rc != -100; });
    const auto ended = clock_type::now();
    typist.join();
    EXPECT_NE(captured().find("sendit: no answer from daemon"), std::string::npos);
    EXPECT_EQ(o.rc, -2);

    const auto sent = silent.sent();
    ASSERT_EQ(sent.size(), 3u);
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_GE(sent[i] - sent[i - 1], std::chrono::milliseconds(950)) << "send " << i;
    EXPECT_GE(ended - start, std::chrono::milliseconds(2950));
    EXPECT_GE(served_in_flight, 3);
    close(p[0]);
    close(p[1]);
}

// Answers go to their own exchange whatever their order: by type, and of
// two requests of one type to one daemon the later goes out only once the
// earlier has its answer. Strays (another port, a type nobody asked) are
// dropped.
TEST_F(dgram_exchange, answers_are_matched_to_their_exchange)
{
    auto daemon = std::make_unique<fake_daemon>(LOCAL, NEW_TALK_PORT, false, [](const bytes& req) {
        std::vector<bytes> out;
        if (is_probe(req))
            out.push_back(make_answer(false, LOOK_UP, NOT_HERE, 0));
        return out;   // the test answers the rest itself
    });
    auto other = std::make_unique<fake_daemon>(LOCAL, 5180, false);
    init_socket();
    settle_exchanges();
    timing.sendit_wait_seconds = 10;   // no re-send while the test answers
    user_record* bob = user_at("bob", LOCAL);
    user_record* carol = user_at("carol", LOCAL);

    outcome bob_look, carol_look, bob_announce;
    send_dgram(bob, LOOK_UP, note(&bob_look));
    send_dgram(carol, LOOK_UP, note(&carol_look));
    send_dgram(bob, ANNOUNCE, note(&bob_announce));
    run_loop_until([&] { return daemon->requests_but_probes().size() >= 2; }, 2000);
    // carol's LOOK_UP waits for bob's.
    ASSERT_EQ(daemon->requests_but_probes().size(), 2u);
    EXPECT_EQ(parse_request(daemon->requests_but_probes()[1]).type, ANNOUNCE);

    struct step {
        fake_daemon* from;
        std::uint8_t type;
        std::uint32_t id;
    };
    const step steps[] = {
        {other.get(), LOOK_UP, 900},      // stray: another port
        {daemon.get(), DELETE, 901},      // stray: nobody asked
        {daemon.get(), ANNOUNCE, 11},     // bob's announcement
        {daemon.get(), LOOK_UP, 12},      // bob's look-up
        {daemon.get(), LOOK_UP, 13},      // carol's, once it has gone out
    };
    for (const step& s : steps) {
        if (s.id == 13)
            run_loop_until([&] { return daemon->requests_but_probes().size() >= 3; }, 2000);
        s.from->send_to(client_addr(), make_answer(false, s.type, SUCCESS, s.id));
        usleep(20000);
    }
    run_loop_until([&] { return carol_look.rc != -100; }, 3000);
    EXPECT_EQ(bob_announce.rc, SUCCESS);
    EXPECT_EQ(bob_announce.id, 11u);
    EXPECT_EQ(bob_look.id, 12u);
    EXPECT_EQ(carol_look.id, 13u);
    EXPECT_EQ(bob->call.remote_invite_id, 12u);
    EXPECT_EQ(carol->call.remote_invite_id, 13u);
    EXPECT_EQ(daemon->requests_but_probes().size(), 3u);   // each sent once
    EXPECT_EQ(dgram_in_flight(), 0);
}

// Many calls at once: a silent daemon holds up none of the others, and
// once it has failed one request the rest waiting for it end at once,
// unsent: it is remembered like a host without a daemon.
TEST_F(dgram_exchange, many_at_once_and_a_silent_daemon_remembered)
{
    auto local = std::make_unique<fake_daemon>(LOCAL, NEW_TALK_PORT, false, answer_all(false, SUCCESS, 5));
    timed_daemon silent(SILENT);
    init_socket();
    timing.sendit_wait_seconds = 1;
    timing.sendit_max_sends = 2;
    constexpr int N = 8;
    outcome silent_calls[N], local_calls[N];
    for (int i = 0; i < N; ++i) {
        const std::string name = "user" + std::to_string(i);
        send_dgram(user_at(name.c_str(), SILENT), LOOK_UP, note(&silent_calls[i]));
        send_dgram(user_at(name.c_str(), LOCAL), LOOK_UP, note(&local_calls[i]));
    }
    run_loop_until([&] { return local_calls[N - 1].rc != -100; }, 1500);
    for (int i = 0; i < N; ++i) {
        EXPECT_EQ(local_calls[i].rc, SUCCESS) << i;
        EXPECT_EQ(silent_calls[i].rc, -100) << i;
    }
    capture();
    settle_exchanges();
    const std::string said = captured();
    EXPECT_EQ(silent_calls[0].rc, -2);
    for (int i = 1; i < N; ++i)
        EXPECT_EQ(silent_calls[i].rc, -1) << i;
    EXPECT_EQ(silent.sent().size(), 2u);
    EXPECT_TRUE(known_without_daemon(ip(SILENT)));
    // Reported once, for the request that went unanswered.
    const auto first = said.find("sendit: no answer from daemon");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(said.find("sendit: no answer from daemon", first + 1), std::string::npos);
}
