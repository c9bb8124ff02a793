// The check of connections to a pending call's listening socket: which call
// a connection belongs to, by the addresses at hand or by the name of its
// address (the test's own hosts file and name server give the names).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/probe_cache.h"
#include "client/daemon_client/resolver.h"
#include "client/peer/callee_check.h"
#include "client/screen/window.h"
#include "peer_test_util.h"
#include "support/private_names.h"
#include "support/sockets.h"

namespace {

// hostb has two addresses, hostc two as well; 192.0.2.99 has no name.
const char* const HOSTS =
    "192.0.2.10 hostb\n"
    "192.0.2.11 hostb\n"
    "192.0.2.20 hostc\n"
    "192.0.2.21 hostc\n"
    "192.0.2.66 stranger\n";

std::uint32_t ip(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

class CalleeCheck : public PeerTest {
protected:
    void SetUp() override
    {
        if (!enter_private_names(HOSTS))
            GTEST_SKIP() << "cannot make private network and mount namespaces";
        PeerTest::SetUp();
        display_kind = DISPLAY_NONE;
    }

    // A pending call to name@host, listening on a socket of its own; the
    // daemons are known to be away, so that withdrawing asks nobody.
    user_record* call(const char* name, const char* host)
    {
        user_record* u = new_user(name, host, nullptr);
        EXPECT_NE(u, nullptr) << host;
        push_wait_list(u);
        u->fd = loopback_listener();
        fd_to_user[u->fd] = u;
        probe_cache_store(u->host_addr, 0, 0);
        return u;
    }
};

struct Case {
    const char* what;
    std::vector<const char*> calls;   // user@host pending, the first listening
    const char* from;                 // the connection's source address
    int taker;                        // index into calls, -1: refused
};

}  // namespace

TEST_F(CalleeCheck, ConnectionGoesToTheCallItComesFrom)
{
    const Case cases[] = {
        {"the address called", {"root@hostb"}, "192.0.2.10", 0},
        {"a callee host's other address", {"root@hostb"}, "192.0.2.11", 0},
        {"called by address, from the other", {"root@192.0.2.20"}, "192.0.2.21", 0},
        {"two calls to one login name", {"root@hostc", "root@hostb"}, "192.0.2.10", 1},
        {"by name, the other call", {"root@hostc", "root@hostb"}, "192.0.2.11", 1},
        {"a stranger's host", {"root@hostb"}, "192.0.2.66", -1},
        {"an address without a name", {"root@hostb"}, "192.0.2.99", -1},
        {"a call to another login name", {"root@hostb", "bob@hostc"}, "192.0.2.20", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture_reset();
        display_kind = DISPLAY_NONE;
        probe_cache_store(me->host_addr, 0, 0);
        std::vector<user_record*> calls;
        for (const char* target : c.calls) {
            std::string copy = target;
            const auto at = copy.find('@');
            calls.push_back(call(copy.substr(0, at).c_str(), copy.substr(at + 1).c_str()));
        }
        std::vector<int> listening;
        for (user_record* u : calls)
            listening.push_back(u->fd);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        fars.push_back(sv[1]);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = ip(c.from);
        name_server names;
        last_clean = std::time(nullptr);   // no house cleaning meanwhile
        errstr[0] = '\0';
        check_callee(calls[0], sv[0], from);
        // What the hosts file does not name goes to the name server.
        for (int pass = 0; pass < 20 && callee_checks_pending() > 0; pass++) {
            names.answer(nullptr);
            main_loop_pass();
        }
        const std::string said = errstr;
        EXPECT_EQ(callee_checks_pending(), 0);
        for (std::size_t i = 0; i < calls.size(); i++) {
            const bool taker = static_cast<int>(i) == c.taker;
            EXPECT_EQ(calls[i]->fd == sv[0], taker) << c.calls[i];
            if (!taker)
                close(listening[i]);   // the taker's was closed by taking
        }
        char b;
        if (c.taker < 0) {
            EXPECT_EQ(recv(sv[1], &b, 1, MSG_DONTWAIT), 0) << "the connection is closed";
        } else {
            EXPECT_EQ(fd_to_user[sv[0]], calls[c.taker]);
        }
        EXPECT_EQ(said.find("Refused a connection from ") != std::string::npos, c.taker < 0)
            << said;
    }
}

// A name that is not at hand is asked of the name server; the connection
// waits meanwhile, at most timing.callee_check_ms, and the answer decides.
TEST_F(CalleeCheck, ConnectionWaitsForTheNameOfItsAddress)
{
    struct Late {
        const char* what;
        const char* name;   // the server's answer; null: no such name
        bool silent;        // the server says nothing at all
        bool taken;
    } cases[] = {
        {"named as the callee", "hostb", false, true},
        {"the callee's full name", "hostb.example.org", false, true},
        {"another host", "stranger", false, false},
        {"no such name", nullptr, false, false},
        {"no answer in time", nullptr, true, false},
    };
    for (const Late& c : cases) {
        SCOPED_TRACE(c.what);
        fixture_reset();
        display_kind = DISPLAY_NONE;
        timing.callee_check_ms = c.silent ? 300 : 10000;
        probe_cache_store(me->host_addr, 0, 0);
        last_clean = std::time(nullptr);
        user_record* callee = call("root", "hostb");
        const int listening = callee->fd;
        name_server names;
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        fars.push_back(sv[1]);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = ip("192.0.2.30");
        check_callee(callee, sv[0], from);
        EXPECT_EQ(callee_checks_pending(), 1);
        EXPECT_EQ(callee->fd, listening);
        if (!c.silent) {
            EXPECT_TRUE(names.answer(c.name));
        }
        for (int pass = 0; pass < 10 && callee_checks_pending() > 0; pass++)
            main_loop_pass();
        EXPECT_EQ(callee_checks_pending(), 0);
        EXPECT_EQ(callee->fd == sv[0], c.taken);
        char b;
        if (!c.taken) {
            EXPECT_EQ(recv(sv[1], &b, 1, MSG_DONTWAIT), 0) << "the connection is closed";
            close(listening);
        }
    }
}
