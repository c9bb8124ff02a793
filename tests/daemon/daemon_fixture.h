// Drives voctod's modules without the network: the fixture replaces the
// daemon's seams (seams.h) with its own console, clock and reverse look-up,
// and puts the real system back afterwards. This host is 10.0.0.2 (the
// address of wire_request) and the loopback; every user is uid 1000 and
// owns every port, and every auto-invite notice is refused. Requests come from this host
// (sender.local) unless a test says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "common/talk_proto.h"
#include "daemon/origin.h"

extern std::string console;     // everything written since the last reset
extern std::time_t fake_now;    // the one clock of every module, in seconds
extern request_origin sender;   // where process() says its requests come from

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Console lines (split at '\n') since the last reset.
    static std::vector<std::string> console_lines();
};

// The fixture's own_address: 10.0.0.2 and the loopback.
bool fake_own_address(std::uint32_t addr);

// A request as it arrives from the network (wire byte order).
talk_request wire_request(int type, const char* l_user, const char* r_user,
                          std::uint32_t pid = 1, std::uint32_t id = 0);

// process_request on a copy of `req` from `sender`; returns the answer.
talk_answer process(const talk_request& req);
