// One record per party: calls of a party already present are refused with
// a word in the local window, and of two streams to one party both ends
// keep the same.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "client/core/user.h"
#include "client/peer/invite.h"
#include "client/peer/party.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"
#include "support/sockets.h"

namespace {

bool local_window_says(const std::string& text)
{
    for (int r = 0; r < me->window.win_rows; ++r)
        if (recorder().row_text(me, r).find(text) != std::string::npos)
            return true;
    return false;
}

int count_records()
{
    int n = 0;
    for (user_record* u = user_list; u; u = u->user_next)
        ++n;
    return n;
}

TEST(Party, CallOfAPresentPartyOrOneselfIsRefused)
{
    struct Case {
        const char* address;
        bool connected;      // bob is on connect_list (else on wait_list)
        const char* said;
    };
    const Case cases[] = {
        {"bob", true, "[bob@hosta is already in the conversation]"},
        {"bob#tty3", true, "[bob@hosta is already in the conversation]"},
        {"bob@127.0.0.1", false, "[bob@hosta is already being called]"},
        {"me", false, "[me@hosta is yourself]"},
        {"me@127.0.0.2", false, "[me@hosta is yourself]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        fixture_reset();
        user_record* bob = fixture_peer("bob");
        if (c.connected)
            push_connect_list(bob);
        else
            push_wait_list(bob);
        const int records = count_records();
        invite(c.address, 1);   // refused before any daemon is asked
        EXPECT_EQ(count_records(), records);
        EXPECT_TRUE(local_window_says(c.said));
    }
}

int dial(int listening)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(listening, reinterpret_cast<sockaddr*>(&sa), &len);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return fd;
}

// The stream a descriptor belongs to, the same at both of its ends.
std::pair<int, int> stream_ports(int fd)
{
    sockaddr_in a{}, b{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    len = sizeof b;
    getpeername(fd, reinterpret_cast<sockaddr*>(&b), &len);
    return std::minmax(ntohs(a.sin_port), ntohs(b.sin_port));
}

// One end's view: a record per stream for the same party; the record of
// `second` reaches the check last. Returns the stream kept.
std::pair<int, int> kept_at_one_end(int first, int second)
{
    fixture_reset();
    user_record* one = fixture_peer("bob");
    user_record* two = fixture_peer("bob");
    one->fd = first;
    two->fd = second;
    fd_to_user[first] = one;
    fd_to_user[second] = two;
    push_wait_list(one);
    push_wait_list(two);
    const bool kept_second = keep_one_stream(two);
    EXPECT_EQ(wait_list != nullptr && wait_list->next == nullptr, true) << "one record left";
    const int kept = kept_second ? second : first;
    EXPECT_EQ(wait_list ? wait_list->fd : -1, kept);
    return stream_ports(kept);
}

TEST(Party, BothEndsKeepTheSameOfTwoStreams)
{
    // Each side connects to the other's listening socket at the same
    // moment; every order in which the two ends see the streams keeps the
    // same one at both.
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order);
        const int ours = loopback_listener(), theirs = loopback_listener();
        const int x_here = dial(theirs), x_there = accept(theirs, nullptr, nullptr);
        const int y_there = dial(ours), y_here = accept(ours, nullptr, nullptr);
        const auto here = order ? kept_at_one_end(x_here, y_here) : kept_at_one_end(y_here, x_here);
        const auto there = kept_at_one_end(x_there, y_there);
        EXPECT_EQ(here, there);
        fixture_reset();
        close(ours);
        close(theirs);
    }
}

}  // namespace
