// The local window's message follows the calls: it names each call in
// progress, and once they are gone it says what happened, never naming a
// call that is over.
#include <gtest/gtest.h>

#include <string>

#include "client/core/user.h"
#include "client/daemon_client/stream.h"
#include "client/peer/call_status.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"

namespace {

std::string message()
{
    return recorder().row_text(me, me->window.y + 1);
}

struct status_case {
    const char* label;
    bool auto_port;          // the auto-invite port is open
    bool other_connected;    // a party is connected meanwhile
    const char* failure;     // a line about the first call's end, or null
    bool second_call;        // a second call is still ringing
    const char* shown;       // the message once the first call is gone
};

TEST(CallStatus, MessageAfterACallEnds)
{
    const status_case cases[] = {
        {"gone, port open", true, false, nullptr, false, "[Waiting for connection...]"},
        {"failed, port open", true, false, "No talk daemon on hostb", false,
         "[No talk daemon on hostb; waiting for connection...]"},
        {"failed, port closed", false, false, "No talk daemon on hostb", false,
         "[No talk daemon on hostb]"},
        {"gone, port closed", false, false, nullptr, false, "[Nobody is being called]"},
        {"failed, another ringing", true, false, "No talk daemon on hostb", true,
         "[No talk daemon on hostb; ringing carol...]"},
        {"gone, another ringing", true, true, nullptr, true, "[Ringing carol...]"},
        {"failed, someone connected", true, true, "bob@hosta not logged in", false,
         "[bob@hosta not logged in]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fixture_reset();
        calls_changed = show_call_status;
        auto_fd = c.auto_port ? 99 : -1;
        if (c.other_connected)
            push_connect_list(fixture_peer("dave"));
        user_record* bob = fixture_peer("bob");
        push_wait_list(bob);
        set_call_phase(bob, CALL_LOOKING);
        EXPECT_EQ(message(), "[Calling bob@hosta...]");
        if (c.second_call) {
            user_record* carol = fixture_peer("carol");
            push_wait_list(carol);
            set_call_phase(carol, CALL_RINGING);
        }
        set_call_phase(bob, CALL_RINGING);
        EXPECT_EQ(message(), c.second_call ? "[Ringing bob, carol...]" : "[Ringing bob...]");
        if (c.failure)
            note_call_line(c.failure);
        free_user(bob);
        EXPECT_EQ(message(), c.shown);
        calls_changed = nullptr;
        auto_fd = -1;
    }
}

}  // namespace
