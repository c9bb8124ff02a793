// A peer that starts its first exchange and then sends nothing more (its
// stream still open) is dropped after exchange_read_timeout instead of
// holding the whole client in the read. Each case runs in a child process,
// so that a read that never returns shows up as a failure, not a hang.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "client/core/dispatch.h"
#include "client/core/user.h"
#include "client/peer/invite.h"
#include "peer_test_util.h"

namespace {

constexpr int DEADLINE_SECONDS = 30;   // far beyond the 1 s time-out below

struct Case {
    const char* what;
    std::string sent;   // everything the peer sends; then it goes silent
};

// In the child: the callbacks of the first exchange on a stream that holds
// `sent`. Exit status 0 when the record was dropped and its stream closed.
int run_case(const Case& c)
{
    fixture_reset();
    exchange_read_timeout = 1;
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    user_record* u = new_user("bob", nullptr, nullptr);
    push_wait_list(u);
    u->fd = sv[0];
    fd_to_user[sv[0]] = u;
    send_bytes(sv[1], c.sent);
    connect_user(sv[0]);
    if (fd_to_user[sv[0]] == u)
        murmo_user(sv[0]);
    if (wait_list || connect_list || fd_to_user[sv[0]] || fd_registered(sv[0]))
        return 1;
    drain(sv[1]);
    char byte;
    return read(sv[1], &byte, 1) == 0 ? 0 : 2;
}

}  // namespace

TEST(StalledExchange, PeerThatStopsHalfWayIsDropped)
{
    const Case cases[] = {
        {"one edit byte", bytes({RUB_MARK})},
        {"edit bytes and part of the record", bytes({RUB_MARK, 0x15, 0x17}) + std::string(10, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(run_case(c));
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < DEADLINE_SECONDS * 10 && done == 0; ++i) {
            done = waitpid(child, &status, WNOHANG);
            if (done == 0)
                usleep(100000);
        }
        if (done == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the first exchange still waits for the peer";
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: record kept, 2: stream left open";
    }
}
