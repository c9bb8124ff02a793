// Datagrams that keep arriving on the client's daemon socket without being
// the answer it waits for (another exchange's answer, or a datagram from
// another port) do not stop it re-sending its request every
// timing.sendit_wait_seconds nor hold it once its sends are used up.
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/talk_proto.h"
#include "daemon_client/daemon_test_env.h"

namespace {

const char* const LOCAL = "127.0.0.1";

// A handler that answers probes only: every real request goes unanswered.
fake_daemon::handler probes_only()
{
    return [](const bytes& req) {
        std::vector<bytes> out;
        if (is_probe(req))
            out.push_back(make_answer(false, LOOK_UP, NOT_HERE, 0));
        return out;
    };
}

}  // namespace

using stray_answers = daemon_test;

TEST_F(stray_answers, do_not_hold_the_exchange)
{
    struct Case {
        const char* what;
        int port;            // the stray's sender
        std::uint8_t type;   // its type byte
    };
    const Case cases[] = {
        {"answers of another type from the daemon", NEW_TALK_PORT, ANNOUNCE},
        {"answers of the right type from another port", 5180, LOOK_UP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_daemon_talk();
        auto daemon = std::make_unique<fake_daemon>(LOCAL, NEW_TALK_PORT, false, probes_only());
        std::unique_ptr<fake_daemon> other;
        if (c.port != NEW_TALK_PORT)
            other = std::make_unique<fake_daemon>(LOCAL, c.port, false);
        fake_daemon& sender = other ? *other : *daemon;
        init_socket();
        timing.sendit_wait_seconds = 1;
        timing.sendit_max_sends = 2;
        user_record* bob = fixture_peer("bob");
        bob->host_addr = ip(LOCAL);

        // A stray every 200 ms for at most 20 s, far longer than the two
        // one-second waits of the exchange.
        sockaddr_in client = talkd[new_daemon].local_addr;
        client.sin_addr.s_addr = ip(LOCAL);
        std::atomic<bool> stop{false};
        std::atomic<bool> strays_ended{false};
        std::thread strays([&] {
            for (int i = 0; i < 100 && !stop; ++i) {
                sender.send_to(client, make_answer(false, c.type, SUCCESS, 7));
                usleep(200000);
            }
            strays_ended = true;
        });

        capture();
        const int rc = send_now(bob, LOOK_UP);
        const bool returned_during_strays = !strays_ended;
        stop = true;
        strays.join();
        EXPECT_NE(captured().find("sendit: no answer from daemon"), std::string::npos);
        EXPECT_EQ(rc, -2);
        EXPECT_TRUE(returned_during_strays);
        EXPECT_EQ(daemon->requests_but_probes().size(), 2u);
        free_user(bob);
    }
}

// The probe of a host whose only daemon is the new one: strays that keep
// arriving end neither the gathering of late answers nor the probe.
TEST_F(stray_answers, do_not_hold_the_probe)
{
    auto daemon = std::make_unique<fake_daemon>(LOCAL, NEW_TALK_PORT, false, probes_only());
    auto other = std::make_unique<fake_daemon>(LOCAL, 5180, false);
    init_socket();
    timing.probe_gather_ms = 100;
    const std::uint32_t host = ip("127.0.0.2");   // not probed yet: no cache entry
    auto probed = std::make_unique<fake_daemon>("127.0.0.2", NEW_TALK_PORT, false, probes_only());

    // A stray to both daemon sockets every 30 ms for at most 20 s.
    std::atomic<bool> stop{false};
    std::atomic<bool> strays_ended{false};
    std::thread strays([&] {
        for (int i = 0; i < 660 && !stop; ++i) {
            for (int d = 1; d <= daemons; ++d) {
                sockaddr_in client = talkd[d].local_addr;
                client.sin_addr.s_addr = ip(LOCAL);
                other->send_to(client, make_answer(d == old_daemon, LOOK_UP, NOT_HERE, 0));
            }
            usleep(30000);
        }
        strays_ended = true;
    });

    const unsigned types = probe_now(host);
    const bool returned_during_strays = !strays_ended;
    stop = true;
    strays.join();
    EXPECT_EQ(types, 1u << new_daemon);
    EXPECT_TRUE(returned_during_strays);
}
