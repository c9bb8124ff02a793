// Peers on socketpairs for the peer tests: the record's fd is one end, the
// test plays the remote program on the other.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/user.h"
#include "support/client_fixture.h"

struct test_peer {
    user_record* user;
    int far;   // the remote program's end
};

// A peer of the given kind whose stream is a fresh socketpair; on
// connect_list when `connected`, else on wait_list.
inline test_peer make_peer(const char* name, int version_major, bool connected = true)
{
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    user_record* u = fixture_peer(name, version_major);
    u->fd = sv[0];
    fd_to_user[sv[0]] = u;
    if (connected)
        push_connect_list(u);
    else
        push_wait_list(u);
    return {u, sv[1]};
}

// A test of peers on socketpairs: the far ends it opens are closed, and the
// client reset, when it ends.
class PeerTest : public ::testing::Test {
protected:
    void SetUp() override { fixture_reset(); }
    void TearDown() override
    {
        for (int fd : fars)
            close(fd);
        fars.clear();
        fixture_reset();
    }

    // make_peer, with the far end closed at the end of the test.
    test_peer peer(const char* name, int version_major, bool connected = true)
    {
        test_peer p = make_peer(name, version_major, connected);
        fars.push_back(p.far);
        return p;
    }

    // A record on wait_list whose stream is a socketpair (a stream just
    // connected or accepted: no window yet).
    test_peer stream_user(const char* name)
    {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        user_record* u = new_user(name, nullptr, nullptr);
        push_wait_list(u);
        u->fd = sv[0];
        fd_to_user[sv[0]] = u;
        fars.push_back(sv[1]);
        return {u, sv[1]};
    }

    std::vector<int> fars;   // far ends the test opened
};

inline void send_bytes(int fd, const std::string& bytes)
{
    ssize_t n = write(fd, bytes.data(), bytes.size());
    (void)n;
}

// Everything the far end has received so far, without waiting.
inline std::string drain(int fd)
{
    std::string out;
    char buf[4096];
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    fcntl(fd, F_SETFL, flags);
    return out;
}

inline std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

inline bool on_list(const user_record* list, const user_record* user)
{
    for (const user_record* u = list; u; u = u->next)
        if (u == user)
            return true;
    return false;
}
