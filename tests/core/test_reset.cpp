// reset_client() against a fresh start: the state every module shows
// before anything has run (this binary runs nothing else first) must be
// what a conversation leaves behind once reset_client() has run.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/ending.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/connector.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/daemon_client/probe_cache.h"
#include "client/daemon_client/stream.h"
#include "client/menus/command_runner.h"
#include "client/menus/menu_engine.h"
#include "client/menus/menus.h"
#include "client/peer/call_steps.h"
#include "client/daemon_client/first_exchange.h"
#include "client/peer/invite.h"
#include "client/peer/keyboard.h"
#include "client/peer/peer_requests.h"
#include "client/peer/questions.h"
#include "support/client_fixture.h"

namespace {

int count_fds(bool (*in)(int))
{
    int n = 0;
    for (int fd = 0; fd < MAX_FDS; ++fd)
        n += in(fd);
    return n;
}

template <typename T, std::size_t N>
int count_set(T* const (&table)[N])
{
    int n = 0;
    for (T* p : table)
        n += p != nullptr;
    return n;
}

bool timing_is_default()
{
    const client_timing defaults{};
    return std::memcmp(&timing, &defaults, sizeof defaults) == 0;
}

// What the modules show of their state, one "name=value" per item, so that
// a difference names the module that kept something.
std::vector<std::string> snapshot()
{
    std::vector<std::string> s;
    auto add = [&s](const char* name, long value) {
        s.push_back(std::string(name) + "=" + std::to_string(value));
    };
    add("me", me != nullptr);
    add("user_list", user_list != nullptr);
    add("connect_list", connect_list != nullptr);
    add("wait_list", wait_list != nullptr);
    add("fd_to_user", count_set(fd_to_user));
    add("key_to_user", count_set(key_to_user));
    add("def_flags", def_flags);
    add("next_key", next_key);
    add("next_user_id", next_user_id);
    add("fds registered", count_fds(fd_registered));
    add("write fds registered", count_fds(write_fd_registered));
    add("fds paused", count_fds(fd_paused));
    add("user_winch", user_winch);
    add("last_clean", static_cast<long>(last_clean));
    add("connection_closed", connection_closed());
    add("timing default", timing_is_default());
    add("auto_fd", auto_fd);
    add("daemons", daemons);
    add("announce_id", announce_id);
    add("readdress_list", readdress_list != nullptr);
    add("daemon_cache", daemon_cache != nullptr);
    add("probe_again", probe_again);
    add("connects_pending", connects_pending());
    add("streams in first exchange", count_fds(in_exchange));
    add("last_auto", static_cast<long>(last_auto));
    add("daemon exchanges", dgram_in_flight());
    add("io_len", io_len);
    add("questions_waiting", questions_waiting());
    add("menu_ptr", menu_ptr != nullptr);
    add("question_open", question_open());
    add("text_pos", text_pos);
    add("output_target", output_target != nullptr);
    add("running_process", running_process);
    add("exec_fd", exec_fd);
    add("exec_pid", exec_pid);
    return s;
}

// A conversation in the middle of things: peers connected and awaited, a
// box open, a question waiting, the auto-invite port open, a stream in its
// first exchange, a probe remembered, timing shortened, a command running.
void run_scenario(int pipe_rd)
{
    fixture_reset();
    push_connect_list(fixture_peer("bob"));
    push_wait_list(fixture_peer("carol"));
    ASSERT_EQ(show_mesg("Murmo Error", nullptr), 0);
    defer_notice("dave", "hostb", ANY_ADDR);
    init_autoport();
    ASSERT_NE(auto_fd, -1);
    add_fd(pipe_rd, [](int) {});
    start_exchange(pipe_rd, nullptr);
    probe_cache_store(htonl(INADDR_LOOPBACK), 0, 0);
    probe_again = true;
    for (int i = 0; i <= REQUEST_BURST; ++i)
        peer_request_within_rate(nullptr);
    timing.sendit_wait_seconds = 1;
    timing.ring_interval = 2;
    def_flags = FLAG_RING;
    user_winch = 1;
    pause_fd(pipe_rd);
    last_clean = last_auto = std::time(nullptr);
    io_len = 2;
    running_process = 1;
    exec_fd = pipe_rd;
}

TEST(ResetClient, LeavesEveryModuleAsAFreshStartHasIt)
{
    const std::vector<std::string> fresh = snapshot();
    int p[2];
    ASSERT_EQ(pipe(p), 0);

    run_scenario(p[0]);
    const int port = auto_fd;
    EXPECT_NE(snapshot(), fresh) << "the scenario changed nothing";
    EXPECT_FALSE(peer_request_within_rate(nullptr));

    reset_client();
    EXPECT_EQ(snapshot(), fresh);
    EXPECT_TRUE(peer_request_within_rate(nullptr)) << "the requests' allowance starts full";
    EXPECT_EQ(fcntl(port, F_GETFD), -1) << "the auto-invite port is closed";
    EXPECT_NE(fcntl(p[0], F_GETFD), -1) << "a descriptor the client does not own stays open";

    // The next test starts from there as from a fresh start.
    ASSERT_NE(fixture_reset(), nullptr);
    EXPECT_EQ(me->key, 0);
    user_record* bob = fixture_peer("bob");
    EXPECT_EQ(bob->key, 'a');
    reset_client();
    close(p[0]);
    close(p[1]);
}

}  // namespace
