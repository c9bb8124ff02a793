// Common set-up of the daemon client tests: a private network namespace,
// a fresh `me` at 127.0.0.1, reports going to stderr, short waits.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "client/core/dispatch.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/daemon_client/stream.h"
#include "client/screen/window.h"
#include "daemon_client/fake_daemon.h"
#include "support/client_fixture.h"

inline std::uint32_t ip(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// A request for `user`, with the loop run until it has ended: its outcome.
inline int send_now(user_record* user, int kind)
{
    int rc = -100;
    send_dgram(user, kind, [&rc](int r) { rc = r; });
    run_loop_until([&rc] { return rc != -100; });
    return rc;
}

// The daemon generations of `host`, probed if need be.
inline unsigned probe_now(std::uint32_t host)
{
    bool ended = false;
    unsigned types = 0;
    find_daemon(host, [&](unsigned t) {
        types = t;
        ended = true;
    });
    run_loop_until([&ended] { return ended; });
    return types;
}

// send_auto, with the loop run until it has ended: its outcome.
inline int send_auto_now(int type)
{
    int rc = -100;
    send_auto(type, [&rc](int r) { rc = r; });
    run_loop_until([&rc] { return rc != -100; });
    return rc;
}

// The loop run until no exchange or probe is left.
inline void settle_exchanges()
{
    run_loop_until([] { return dgram_in_flight() == 0; });
}

class daemon_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!enter_private_netns())
            GTEST_SKIP() << "cannot make a network namespace";
        fixture_reset();
        display_kind = DISPLAY_NONE;   // reports go to stderr
        timing.sendit_wait_seconds = 1;
        timing.probe_wait_ms = 300;
        timing.probe_gather_ms = 100;
    }

    void TearDown() override { reset_client(); }

    // Starts capturing what show_error writes.
    void capture() { ::testing::internal::CaptureStderr(); }
    std::string captured() { return ::testing::internal::GetCapturedStderr(); }
};
