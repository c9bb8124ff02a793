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
