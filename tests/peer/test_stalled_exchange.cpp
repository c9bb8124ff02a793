// The first exchange of a new stream (edit characters, handshake record, an
// auto-invite notice) never holds the program: a peer that goes silent
// half-way, or trickles its bytes, is dropped at the stream's deadline while
// the event loop goes on serving everything else. Each case runs in a child
// process, so that a read that never returns shows up as a failure, not a
// hang.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <string>

#include "client/core/dispatch.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/stream.h"
#include "client/daemon_client/first_exchange.h"
#include "client/peer/invite.h"
#include "peer_test_util.h"
#include "support/sockets.h"

namespace {

constexpr int DEADLINE_SECONDS = 30;   // far beyond the 1 s deadline below

struct Case {
    const char* what;
    std::string sent;    // sent at once
    int trickle;         // then one more byte every `trickle` passes of 200 ms (0: none)
    bool notice;         // to the auto-invite port instead of a call's stream
};

int marker_calls;
void count_marker(int fd)
{
    char c;
    if (read(fd, &c, 1) == 1)
        marker_calls++;
}

// A connected loopback pair standing for an auto-invite caller: the port
// is registered as the program registers it.
int open_notice_caller()
{
    sockaddr_in a{};
    int port = loopback_listener(&a);
    auto_fd = port;
    add_fd(port, read_autoport);
    int caller = socket(AF_INET, SOCK_STREAM, 0);
    connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return caller;
}

// In the child: the main loop runs while the peer sends `sent` and maybe
// trickles; a marker on a pipe must be served every pass. Exit status 0
// when the stream was dropped and closed within the time.
int run_case(const Case& c)
{
    std::signal(SIGPIPE, SIG_IGN);
    fixture_reset();
    timing.exchange_read_seconds = 1;
    last_clean = std::time(nullptr);   // no house cleaning in these seconds
    // Somebody the program waits for, so that the loop does not end.
    push_wait_list(new_user("carol", nullptr, nullptr));
    int far;
    user_record* u = nullptr;
    int near = -1;
    if (c.notice) {
        far = open_notice_caller();
    } else {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        u = new_user("bob", nullptr, nullptr);
        push_wait_list(u);
        u->fd = near = sv[0];
        fd_to_user[sv[0]] = u;
        add_fd(sv[0], connect_user);
        far = sv[1];
    }
    int marker[2];
    pipe(marker);
    add_fd(marker[0], count_marker);
    send_bytes(far, c.sent);

    for (int pass = 0; pass < 15; pass++) {   // 3 s of 200 ms steps
        if (c.trickle && pass % c.trickle == 0)
            send_bytes(far, std::string(1, '\0'));
        const int before = marker_calls;
        send_bytes(marker[1], "m");
        main_loop_pass();
        if (marker_calls == before)
            return 3;   // the loop did not get to the marker
        usleep(200000);
    }
    if (u && (fd_to_user[near] || fd_registered(near)))
        return 1;
    if (c.notice && in_exchange(auto_fd + 1))
        return 1;
    drain(far);
    char byte;
    return read(far, &byte, 1) == 0 ? 0 : 2;
}

}  // namespace

TEST(StalledExchange, SlowOrSilentPeerIsDroppedAndHoldsNothing)
{
    const Case cases[] = {
        {"one edit byte, then silence", bytes({RUB_MARK}), 0, false},
        {"edit bytes and part of the record", bytes({RUB_MARK, 0x15, 0x17}) + std::string(10, '\0'),
         0, false},
        {"edit bytes trickled", "", 3, false},
        {"record trickled", bytes({RUB_MARK, 0x15, 0x17}), 1, false},
        {"silent auto-invite caller", "", 0, true},
        {"auto-invite notice trickled", bytes({0x85}), 1, true},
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
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "1: stream kept, 2: stream left open, 3: the loop was held up";
    }
}
