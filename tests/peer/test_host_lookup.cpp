// A new call whose host only the name server knows: the record is made at
// once and the conversation goes on while the name is looked up; the
// answer starts the call's steps, or drops it with the unknown host's
// report (the test's own hosts file and name server give the names).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/daemon_client/probe_cache.h"
#include "client/daemon_client/resolver.h"
#include "client/daemon_client/stream.h"
#include "client/peer/call_steps.h"
#include "client/peer/callees.h"
#include "client/peer/invite.h"
#include "client/peer/keyboard.h"
#include "client/peer/peer_stream.h"
#include "common/talk_proto.h"
#include "peer_test_util.h"
#include "support/private_names.h"
#include "support/recording_display.h"

namespace {

// The address the name server gives is named here, so that whatever the
// call's steps say of it needs no question.
const char* const HOSTS = "127.0.0.5 callee-host\n";
const char* const ADDRESS = "127.0.0.5";

std::uint32_t ip(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// The callee's talk daemon, known to be there: the test reads what it is
// sent and answers nothing.
struct callee_daemon {
    callee_daemon()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(NEW_TALK_PORT);
        sa.sin_addr.s_addr = ip(ADDRESS);
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        probe_cache_store(sa.sin_addr.s_addr, 1u << 1, 0);
    }
    ~callee_daemon() { close(fd); }

    // The next request it was sent, if one came.
    bool next(talk_request* req) { return recv(fd, req, sizeof *req, 0) == sizeof *req; }

    int fd;
};

// The record on wait_list for user `name`, or null.
user_record* called(const char* name)
{
    for (user_record* u = wait_list; u; u = u->next)
        if (std::strcmp(u->user_name, name) == 0)
            return u;
    return nullptr;
}

// True while a call waits for its host.
bool looking_up()
{
    for (const user_record* u = wait_list; u; u = u->next)
        if (u->host_pending)
            return true;
    return false;
}

std::string message()
{
    return recorder().row_text(me, me->window.y + 1);
}

class HostLookup : public PeerTest {
protected:
    void SetUp() override
    {
        if (!enter_private_names(HOSTS))
            GTEST_SKIP() << "cannot make private network and mount namespaces";
        PeerTest::SetUp();
        last_clean = std::time(nullptr);   // no house cleaning meanwhile
    }

    // Both daemons known to be there, the callee's read by the test.
    void daemons_ready()
    {
        probe_cache_store(me->host_addr, 1u << 1, 0);
        callee = std::make_unique<callee_daemon>();
        init_socket();
    }

    // Runs the loop until no call waits for its host, the name server
    // answering each question with `address` (null: no such name) unless
    // `silent`.
    static void look_up(name_server& names, const char* address, bool silent)
    {
        run_loop_until([&] {
            if (!silent)
                names.answer_address(address);
            return !looking_up();
        }, 5000);
    }

    std::unique_ptr<callee_daemon> callee;
};

}  // namespace

TEST_F(HostLookup, CallWaitsForItsHostBesideTheConversation)
{
    struct Case {
        const char* what;
        const char* address;   // the name server's answer; null: no such name
        bool silent;           // the name server says nothing at all
    } cases[] = {
        {"the name server answers", ADDRESS, false},
        {"no such name", nullptr, false},
        {"no answer in time", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture_reset();
        last_clean = std::time(nullptr);
        timing.resolve_limit_ms = c.silent ? 300 : 10000;
        daemons_ready();
        name_server names;
        test_peer bob = peer("bob", 3);
        add_fd(bob.user->fd, read_user);
        errstr[0] = '\0';

        invite("carol@hostz.example", 1);
        user_record* carol = called("carol");
        ASSERT_NE(carol, nullptr);
        EXPECT_TRUE(carol->host_pending);
        EXPECT_FALSE(call_under_way(carol));   // no daemon asked yet
        EXPECT_EQ(message(), "[Looking up hostz.example...]");

        // Bob's text shows and the keys typed reach him meanwhile.
        send_bytes(bob.far, "hi");
        main_loop_pass();
        EXPECT_EQ(buffer_row(bob.user, 0), "hi");
        unsigned char typed[] = "yo";
        my_input(me, typed, 2);
        EXPECT_EQ(drain(bob.far), "yo");
        ASSERT_TRUE(looking_up());

        look_up(names, c.address, c.silent);
        carol = called("carol");
        if (c.address) {
            ASSERT_NE(carol, nullptr);
            EXPECT_FALSE(carol->host_pending);
            EXPECT_EQ(carol->host_addr, ip(c.address));
            EXPECT_EQ(message(), "[Calling carol@hostz.example...]");
            // The call's first step: a LOOK_UP at the callee's daemon.
            talk_request req{};
            bool sent = false;
            EXPECT_TRUE(run_loop_until([&] { return sent || (sent = callee->next(&req)); }, 5000));
            EXPECT_EQ(req.type, LOOK_UP);
            EXPECT_STREQ(req.r_user, "carol");
        } else {
            EXPECT_EQ(carol, nullptr);
            EXPECT_STREQ(errstr, "new_user: bad host: 'hostz.example'");
        }
    }
}

// Two calls to one host wait for one question; a party found present once
// its address is known is not called twice.
TEST_F(HostLookup, OneQuestionPerHostAndNoSecondCallToAParty)
{
    daemons_ready();
    name_server names;
    test_peer bob = peer("bob", 3);
    bob.user->host_addr = ip(ADDRESS);
    invite("carol@hostz.example", 1);
    invite("bob@hostz.example", 1);
    EXPECT_EQ(message(), "[Looking up hostz.example, hostz.example...]");

    // The one question is answered once; a second would go unanswered.
    run_loop_until([&] { return names.answer_address(ADDRESS); }, 5000);
    run_loop_until([] { return !looking_up(); }, 2000);
    EXPECT_FALSE(looking_up());
    ASSERT_NE(called("carol"), nullptr);
    EXPECT_EQ(called("carol")->host_addr, ip(ADDRESS));
    EXPECT_EQ(called("bob"), nullptr);
    EXPECT_EQ(message(), "[bob@hosta is already in the conversation]");
}

// What names an address in a message, and whether a datagram's sender
// belongs to a host, never wait for the name server: the answer at hand
// serves now, and the question asked beside the loop serves next time.
TEST_F(HostLookup, NamesAtHandServeAtOnceTheRestLater)
{
    timing.resolve_limit_ms = 10000;
    name_server names;
    EXPECT_STREQ(host_name(ip(ADDRESS)), "callee-host");   // the hosts file

    EXPECT_STREQ(host_name(ip("192.0.2.77")), "192.0.2.77");
    EXPECT_STREQ(host_name(ip("192.0.2.77")), "192.0.2.77");   // asked once
    bool named = false;
    run_loop_until([&] { return named || (named = names.answer("late.example")); }, 5000);
    run_loop_until([] {
        char name[64];
        return known_name(ip("192.0.2.77"), name, sizeof name);
    }, 5000);
    EXPECT_STREQ(host_name(ip("192.0.2.77")), "late.example");
    EXPECT_FALSE(names.answer("twice.example"));

    const auto other_address = [] {
        return host_has_address("hostz.example", ip("192.0.2.40"), ip("192.0.2.41"));
    };
    EXPECT_FALSE(other_address());
    bool answered = false;
    run_loop_until([&] { return answered || (answered = names.answer_address("192.0.2.41")); },
                   5000);
    EXPECT_TRUE(run_loop_until(other_address, 5000));
}

// The command line's hosts are looked up together at start-up: a name
// server that answers only once it has every question (as it can only
// when they are asked at once) names them all, and one wait serves all.
TEST_F(HostLookup, CommandLineHostsLookedUpTogether)
{
    timing.resolve_limit_ms = 2000;
    name_server names;
    std::thread server([&names] {
        for (int pass = 0; pass < 300 && names.held() < 3; pass++)
            if (!names.hold())
                usleep(10000);
        names.answer_held(ADDRESS);
    });
    std::string args[] = {"murmo", "ann@one.example", "bob@two.example", "cy@three.example"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data()};
    EXPECT_EQ(keep_known_callees(argv, 1, 4), 3);
    server.join();
    EXPECT_STREQ(argv[3], "cy@three.example");
}
