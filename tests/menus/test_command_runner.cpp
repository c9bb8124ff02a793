// The command interpreter in the local window: terminal size, start, the
// output typed into the conversation, the keys, and the end of the mode.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/menus/command_runner.h"
#include "client/menus/menu_engine.h"
#include "client/peer/keyboard.h"
#include "client/peer/peer_queue.h"
#include "client/screen/region.h"
#include "client/screen/window.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"

namespace {

// Keeps an environment variable as it was.
struct saved_env {
    std::string name;
    std::optional<std::string> value;
    explicit saved_env(const char* n) : name(n)
    {
        if (const char* v = std::getenv(n))
            value = v;
    }
    ~saved_env()
    {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

struct peer_spec {
    int version_major;
    int my_rows, my_cols;
    bool connected;
};

class Runner : public ::testing::Test {
protected:
    saved_env comspec{"COMSPEC"};
    saved_env shell{"SHELL"};
    std::string dir;
    std::vector<int> fds;
    user_record* bob = nullptr;
    int bob_far = -1;
    std::string bob_stream;

    void SetUp() override
    {
        fixture_reset();
        timing.exec_pause_seconds = 0;
        // The modes a terminal has before anyone changes them.
        int m, s;
        ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(s, &saved_modes), 0);
        close(m);
        close(s);
        char tmpl[] = "/tmp/runner-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }

    void TearDown() override
    {
        kill_exec();
        end_exec_at_exit();
        if (menu_ptr)
            kill_menu();
        fixture_reset();
        for (int fd : fds)
            close(fd);
        std::signal(SIGCHLD, SIG_DFL);
        std::system(("rm -rf " + dir).c_str());
    }

    // A connected peer of our kind that shows our window at rows x cols.
    void connect_bob(int rows, int cols)
    {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        fds.push_back(sv[0]);
        fds.push_back(sv[1]);
        bob = fixture_peer("bob", 3);
        bob->fd = sv[0];
        bob->stream.param.my_rows = static_cast<std::uint16_t>(rows);
        bob->stream.param.my_cols = static_cast<std::uint16_t>(cols);
        fd_to_user[sv[0]] = bob;
        push_connect_list(bob);
        bob_far = sv[1];
    }

    // Everything sent to bob so far.
    const std::string& bob_received()
    {
        char buf[4096];
        ssize_t n;
        while ((n = recv(bob_far, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            bob_stream.append(buf, static_cast<std::size_t>(n));
        return bob_stream;
    }

    std::string use_script(const std::string& body)
    {
        std::string path = dir + "/interp";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        setenv("COMSPEC", path.c_str(), 1);
        return path;
    }

    // Serves the registered descriptors through the dispatch table until
    // `done` holds or the mode ends; gives up after a generous time.
    bool serve(const std::function<bool()>& done = [] { return false; })
    {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < give_up) {
            if (done() || !running_process)
                return done() || !running_process;
            fd_set set;
            FD_ZERO(&set);
            int top = 0;
            for (int fd = 0; fd < FD_SETSIZE; ++fd)
                if (fd_registered(fd)) {
                    FD_SET(fd, &set);
                    top = fd + 1;
                }
            timeval tv{0, 100000};
            int n = select(top, &set, nullptr, nullptr, &tv);
            if (n > 0)
                dispatch_ready(&set, n);
        }
        return false;
    }

    std::string window_text() const
    {
        std::string out;
        for (int r = 0; r < me->window.win_rows; ++r)
            out += buffer_row(me, r) + "\n";
        return out;
    }

    void type_keys(const std::string& keys)
    {
        std::string buf = keys;
        my_input(me, reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(buf.size()));
    }

    // The end of the mode is a notice in the local window, not an error.
    void expect_shell_end_notice()
    {
        EXPECT_EQ(menu_ptr, nullptr);
        bool shown = false;
        for (int r = 0; r < me->window.win_rows; ++r)
            shown |= recorder().row_text(me, r).find("[command shell terminated]") !=
                     std::string::npos;
        EXPECT_TRUE(shown);
    }

    void expect_error_box(const char* text, const char* sys_text)
    {
        ASSERT_NE(menu_ptr, nullptr);
        EXPECT_STREQ(menu_ptr[0].item, "Murmo Error");
        EXPECT_STREQ(menu_ptr[2].item, text);
        EXPECT_STREQ(menu_ptr[3].item, sys_text);
    }

    static bool reaped(pid_t pid)
    {
        int status;
        return waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD && kill(pid, 0) < 0;
    }

    // A process that is not ours has ended: gone, or a zombie left to its
    // new parent.
    static bool ended(pid_t pid)
    {
        for (int i = 0; i < 100; ++i) {
            std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
            std::string stat;
            if (!std::getline(f, stat))
                return true;
            std::size_t close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
                return true;
            usleep(50000);
        }
        return false;
    }

    static std::pair<int, int> pty_size(int fd)
    {
        winsize ws{};
        ioctl(fd, TIOCGWINSZ, &ws);
        return {ws.ws_row, ws.ws_col};
    }
};

const std::string LOCK_PKT("\xfd\x08o\0\0\0\x40\0\0\x03", 10);
const std::string UNLOCK_PKT("\xfd\x08p\0\0\0\0\0\0\x40", 10);   // def_flags = FLAG_XWIN

// --- terminal size ----------------------------------------------------------

TEST_F(Runner, SizeFollowsPeersOfOurKindThatReportedOne)
{
    struct size_case {
        const char* name;
        std::vector<peer_spec> peers;
        int rows, cols;
    } cases[] = {
        {"alone", {}, 24, 80},
        {"smaller peer", {{3, 20, 70, true}}, 20, 70},
        {"peer reporting 0 and 1", {{3, 0, 1, true}}, 24, 80},
        {"larger peer", {{3, 30, 100, true}}, 24, 80},
        {"plain talk peer", {{0, 10, 10, true}}, 24, 80},
        {"older kind", {{2, 10, 10, true}}, 24, 80},
        {"smallest of each", {{3, 20, 90, true}, {3, 22, 60, true}}, 20, 60},
        {"not yet connected", {{3, 10, 10, false}}, 24, 80},
    };
    for (const auto& c : cases) {
        fixture_reset(24, 80);
        for (const auto& p : c.peers) {
            user_record* u = fixture_peer("peer", p.version_major);
            u->stream.param.my_rows = static_cast<std::uint16_t>(p.my_rows);
            u->stream.param.my_cols = static_cast<std::uint16_t>(p.my_cols);
            if (p.connected)
                push_connect_list(u);
            else
                push_wait_list(u);
        }
        int rows = -1, cols = -1;
        exec_size(&rows, &cols);
        EXPECT_EQ(rows, c.rows) << c.name;
        EXPECT_EQ(cols, c.cols) << c.name;
    }
}

TEST_F(Runner, InterpreterProgramFromTheEnvironment)
{
    struct program_case {
        const char* comspec;   // nullptr: unset
        const char* shell;
        const char* program;
    } cases[] = {
        {"/opt/cmd", "/bin/bash", "/opt/cmd"},
        {nullptr, "/bin/bash", "/bin/bash"},
        {"", "/bin/bash", "/bin/bash"},
        {nullptr, nullptr, "/bin/sh"},
    };
    for (const auto& c : cases) {
        c.comspec ? setenv("COMSPEC", c.comspec, 1) : unsetenv("COMSPEC");
        c.shell ? setenv("SHELL", c.shell, 1) : unsetenv("SHELL");
        EXPECT_STREQ(exec_program(), c.program) << (c.comspec ? c.comspec : "(unset)");
    }
}

// --- a whole run ------------------------------------------------------------

TEST_F(Runner, OutputIsTypedIntoTheConversationUntilTheInterpreterEnds)
{
    connect_bob(20, 60);
    std::string path = use_script(
        "echo hello\n"
        "stty size\n"
        "awk '{ print ($6 == $1 && $7 != 0) ? \"leader-with-tty\" : \"no-session\" }' /proc/$$/stat\n"
        "echo \"args:$#:$0\"");
    execute();

    ASSERT_EQ(running_process, 1);
    pid_t pid = exec_pid;
    ASSERT_GT(pid, 1);
    EXPECT_EQ(me->flags, FLAG_RAW | FLAG_SCROLL | FLAG_LOCKED);
    EXPECT_TRUE(fd_registered(exec_fd));
    EXPECT_TRUE(fcntl(exec_fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(std::make_pair(exec_rows, exec_cols), std::make_pair(20, 60));
    EXPECT_TRUE(me->window.region_on);
    EXPECT_EQ(me->window.rows, 20);
    EXPECT_EQ(me->window.cols, 60);
    EXPECT_EQ(recorder().row_text(me, 20), std::string(61, '%'));
    EXPECT_EQ(recorder().row_text(me, 5), std::string(60, ' ') + "%");

    ASSERT_TRUE(serve());
    EXPECT_EQ(running_process, 0);

    const std::string text = window_text();
    EXPECT_NE(text.find("hello\n20 60\nleader-with-tty\nargs:0:" + path + "\n"), std::string::npos)
        << text;
    const std::string& sent = bob_received();
    EXPECT_LT(sent.find(LOCK_PKT), sent.find("hello")) << "flags locked before any output";
    EXPECT_NE(sent.find("hello\r\n20 60\r\n"), std::string::npos);
    EXPECT_GT(sent.find(UNLOCK_PKT), sent.find("args:")) << "flags unlocked after the output";
    // The mode is over.
    EXPECT_EQ(me->flags, def_flags);
    EXPECT_FALSE(me->window.region_on);
    EXPECT_EQ(me->window.rows, 24);
    EXPECT_EQ(recorder().row_text(me, 20).find('%'), std::string::npos);
    EXPECT_EQ(exec_fd, -1);
    EXPECT_EQ(exec_pid, 0);
    expect_shell_end_notice();
    EXPECT_TRUE(reaped(pid));
}

TEST_F(Runner, KeysGoToTheInterpreterEscapeAndCtrlCIncluded)
{
    connect_bob(0, 0);
    setenv("COMSPEC", "/bin/sh", 1);
    execute();
    ASSERT_EQ(running_process, 1);

    // Started by its own name alone.
    type_keys("echo \"[$0:$#]\"\r");
    EXPECT_EQ(io_len, 0);
    ASSERT_TRUE(serve([&] { return bob_received().find("[/bin/sh:0]") != std::string::npos; }));

    // The quoted word keeps the echoed command line from matching.
    type_keys("stty raw -echo; echo re''ady; head -c 6 | od -An -tx1; stty sane; exit\r");
    ASSERT_TRUE(serve([&] { return bob_received().find("ready") != std::string::npos; }));
    // rxvt's Home arrives as the murmo entry's.
    std::string keys = "\x1b\x03\x1b[7~\r";
    io_ptr = reinterpret_cast<unsigned char*>(keys.data());
    io_len = static_cast<int>(keys.size());
    update_exec();
    EXPECT_EQ(io_len, 0);
    ASSERT_TRUE(serve());
    EXPECT_NE(bob_received().find("1b 03 1b 5b 48 0d"), std::string::npos) << bob_received();
    expect_shell_end_notice();
}

TEST_F(Runner, RefusedWhileFlagsAreLocked)
{
    use_script("echo started");
    me->flags = FLAG_RAW | FLAG_LOCKED;
    errno = EINTR;
    execute();
    expect_error_box("alternate mode already running", "");
    EXPECT_EQ(running_process, 0);
    EXPECT_EQ(exec_pid, 0);
    EXPECT_EQ(exec_fd, -1);
    EXPECT_EQ(me->flags, FLAG_RAW | FLAG_LOCKED);
    EXPECT_FALSE(me->window.region_on);
}

TEST_F(Runner, NoPseudoTerminalChangesNothing)
{
    connect_bob(20, 60);
    use_script("echo started");
    // No descriptor can be opened: every one below the limit is taken.
    int lowest = open("/dev/null", O_RDONLY);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    execute();
    setrlimit(RLIMIT_NOFILE, &old);

    EXPECT_EQ(recorder().row_text(me, 1), "[cannot get pseudo terminal]");
    EXPECT_EQ(menu_ptr, nullptr);
    EXPECT_EQ(running_process, 0);
    EXPECT_EQ(exec_pid, 0);
    EXPECT_EQ(me->flags, def_flags);
    EXPECT_FALSE(me->window.region_on);
    EXPECT_EQ(bob_received(), "");
}

TEST_F(Runner, ProgramThatCannotRunEndsTheMode)
{
    std::string missing = dir + "/no-such-interpreter";
    setenv("COMSPEC", missing.c_str(), 1);
    execute();
    ASSERT_EQ(running_process, 1);
    pid_t pid = exec_pid;
    ASSERT_TRUE(serve());
    EXPECT_NE(window_text().find("murmo: cannot run " + missing), std::string::npos) << window_text();
    expect_shell_end_notice();
    EXPECT_EQ(me->flags, def_flags);
    EXPECT_TRUE(reaped(pid));
}

// A job that ignores the hang-up keeps the terminal open after the
// interpreter has ended; the mode ends with the interpreter all the same.
TEST_F(Runner, InterpreterEndingWhileAJobKeepsTheTerminalEndsTheMode)
{
    connect_bob(0, 0);
    use_script("trap '' HUP\nsleep 1000 &\necho \"job=$!\"; echo bye");
    execute();
    ASSERT_EQ(running_process, 1);
    pid_t pid = exec_pid;
    bool ended_mode = serve();
    std::string text = window_text();
    pid_t job = static_cast<pid_t>(std::atol(text.c_str() + text.find("job=") + 4));
    if (job > 1)
        kill(job, SIGKILL);
    ASSERT_TRUE(ended_mode);
    EXPECT_NE(text.find("\nbye\n"), std::string::npos) << text;
    EXPECT_NE(bob_received().find("bye"), std::string::npos);
    expect_shell_end_notice();
    EXPECT_TRUE(reaped(pid));
}

TEST_F(Runner, KeysTheInterpreterDoesNotReadDoNotStopTheClient)
{
    use_script("stty -icanon -echo; echo ready; exec sleep 1000");
    execute();
    ASSERT_EQ(running_process, 1);
    ASSERT_TRUE(serve([&] { return window_text().find("ready") != std::string::npos; }));
    std::string keys(256 * 1024, 'k');
    auto typed = std::async(std::launch::async, [&] {
        io_ptr = reinterpret_cast<unsigned char*>(keys.data());
        io_len = static_cast<int>(keys.size());
        update_exec();
    });
    bool returned = typed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned) {
        // Empty the terminal's input from its other side until the blocked
        // write gets through.
        int slave = open(ptsname(exec_fd), O_RDWR | O_NOCTTY);
        while (typed.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            tcflush(slave, TCIFLUSH);
        close(slave);
    }
    typed.wait();
    EXPECT_TRUE(returned) << "update_exec blocked on a full terminal";
    EXPECT_EQ(io_len, 0);
}

// A paste into a command that reads late: the keys wait in a queue and go
// as its terminal takes them; meanwhile the keyboard (a pipe standing in
// for descriptor 0) is not read, so the rest of the paste waits there.
TEST_F(Runner, PasteReachesACommandThatReadsLate)
{
    const std::string out = dir + "/out";
    use_script("stty -echo; echo ready; sleep 1; exec cat > " + out);
    execute();
    ASSERT_EQ(running_process, 1);
    ASSERT_TRUE(serve([&] { return window_text().find("ready") != std::string::npos; }));

    int kb[2];
    ASSERT_EQ(pipe(kb), 0);
    const int saved_stdin = dup(0);
    ASSERT_EQ(dup2(kb[0], 0), 0);
    fds.push_back(kb[0]);
    fds.push_back(kb[1]);
    add_fd(0, [](int) {});
    push_wait_list(fixture_peer("awaited"));   // a pass must not end the program
    static bool tick_on;
    tick_on = true;
    add_timer([] { return tick_on ? 50L : -1L; }, [] {});

    std::string paste, expected;
    for (int i = 0; paste.size() < 100 * 1024; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "line %05d %s", i, std::string(50, 'a' + i % 26).c_str());
        paste += std::string(line) + "\r";
        expected += std::string(line) + "\n";
    }
    bool paused_seen = false;
    std::size_t fed = 0;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto file_size = [&] {
        struct stat st {};
        return stat(out.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    };
    while (std::chrono::steady_clock::now() < give_up && file_size() < expected.size()) {
        if (fd_paused(0)) {
            paused_seen = true;
        } else if (fed < paste.size()) {
            // One read of the keyboard: at most 4096 bytes.
            std::string chunk = paste.substr(fed, 4096);
            fed += chunk.size();
            my_input(me, reinterpret_cast<unsigned char*>(chunk.data()), static_cast<int>(chunk.size()));
            continue;
        }
        last_clean = now = std::time(nullptr);
        main_loop_pass();
    }
    tick_on = false;
    dup2(saved_stdin, 0);
    close(saved_stdin);

    EXPECT_TRUE(paused_seen) << "the keyboard was read while the command lagged";
    EXPECT_FALSE(fd_paused(0));
    EXPECT_EQ(fed, paste.size());
    std::ifstream f(out, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the lines arrived changed";

    // The end of the mode forgets what waits and reads the keyboard again.
    kill_exec();
    EXPECT_FALSE(fd_paused(0));
}

// --- back-pressure from the peers ---------------------------------------------

// A command that writes far more than a peer's queue may hold (60000
// numbered lines, 340 KB) to a peer with a small socket buffer.
class RunnerBackPressure : public Runner {
protected:
    static constexpr int LINES = 60000;

    void SetUp() override
    {
        Runner::SetUp();
        connect_bob(24, 80);
        int small = 4096;
        setsockopt(bob->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        push_wait_list(fixture_peer("awaited"));   // a pass must not end the program
        use_script("stty -echo; seq 1 " + std::to_string(LINES) + "; echo end-of-output; sleep 30");
        execute();
        alarm(60);
        // Bob reads a little each pass, whether or not that makes his
        // socket writable: a pass must not wait for it.
        tick_on = true;
        add_timer([] { return tick_on ? 5L : -1L; }, [] {});
    }
    void TearDown() override
    {
        tick_on = false;
        alarm(0);
        Runner::TearDown();
    }

    static inline bool tick_on = false;

    // One pass of the main loop, then at most `take` bytes read on bob's side.
    void pass(std::size_t take)
    {
        last_clean = now = std::time(nullptr);
        main_loop_pass();
        char buf[4096];
        ssize_t n = take ? recv(bob_far, buf, std::min(take, sizeof buf), MSG_DONTWAIT) : 0;
        if (n > 0)
            bob_stream.append(buf, static_cast<std::size_t>(n));
    }

    bool bob_connected() const
    {
        for (user_record* u = connect_list; u; u = u->next)
            if (u == bob)
                return true;
        return false;
    }

    static std::string lines(const char* end)
    {
        std::string s;
        for (int i = 1; i <= LINES; ++i)
            s += std::to_string(i) + end;
        return s + "end-of-output" + end;
    }
};

// A slow peer: the command's output is not read while the peer's queue is
// over the high mark, and is read again once it drains; the peer gets every
// line in order and is not dropped.
TEST_F(RunnerBackPressure, SlowPeerHoldsTheCommandBackAndGetsEverything)
{
    const std::string expected = lines("\r\n");
    bool paused_seen = false, resumed_seen = false;
    int peak = 0;
    while (bob_stream.find("end-of-output\r\n") == std::string::npos) {
        ASSERT_TRUE(bob_connected()) << "the slow peer was dropped";
        pass(1024);
        peak = std::max(peak, bob->stream.queue_len);
        if (fd_paused(exec_fd))
            paused_seen = true;
        else if (paused_seen)
            resumed_seen = true;
    }
    EXPECT_TRUE(paused_seen) << "the output was read while the peer lagged";
    EXPECT_TRUE(resumed_seen);
    EXPECT_LT(peak, PEER_QUEUE_HIGH + 16 * 1024);
    EXPECT_EQ(bob->stream.stalled, 0);
    EXPECT_NE(bob_stream.find(expected), std::string::npos) << "lines lost or out of order";
    EXPECT_NE(window_text().find(std::to_string(LINES) + "\nend-of-output\n"), std::string::npos);
}

// A peer that reads nothing at all is dropped once its queue has sent
// nothing for the stall limit; the command's output then flows again.
TEST_F(RunnerBackPressure, PeerThatStopsReadingIsDroppedAndTheCommandGoesOn)
{
    timing.peer_stall_ms = 300;
    const int bob_fd = bob->fd;
    while (bob_connected()) {
        ASSERT_TRUE(running_process);
        pass(0);
    }
    fds.erase(std::find(fds.begin(), fds.end(), bob_fd));   // free_user closed it
    ASSERT_NE(menu_ptr, nullptr);
    EXPECT_NE(std::string(menu_ptr[2].item).find(" is not reading; connection dropped"),
              std::string::npos);
    EXPECT_FALSE(fd_paused(exec_fd));
    EXPECT_FALSE(peer_queues_full());
    EXPECT_TRUE(serve([&] { return window_text().find("end-of-output") != std::string::npos; }));
}

// --- size changes -------------------------------------------------------------

TEST_F(Runner, SizeChangesReachTheInterpreter)
{
    connect_bob(20, 60);
    use_script("trap 'stty size' WINCH\necho ready\nwhile :; do sleep 0.1; done");
    execute();
    ASSERT_EQ(running_process, 1);
    EXPECT_EQ(pty_size(exec_fd), std::make_pair(20, 60));
    ASSERT_TRUE(serve([&] { return bob_received().find("ready") != std::string::npos; }));

    struct step {
        int my_rows, my_cols;
        int rows, cols;
    } steps[] = {
        {18, 60, 18, 60},
        {0, 60, 24, 60},     // a reported 0 is ignored
        {30, 100, 24, 80},
        {10, 40, 10, 40},
    };
    for (const auto& s : steps) {
        bob->stream.param.my_rows = static_cast<std::uint16_t>(s.my_rows);
        bob->stream.param.my_cols = static_cast<std::uint16_t>(s.my_cols);
        winch_exec();
        EXPECT_EQ(std::make_pair(exec_rows, exec_cols), std::make_pair(s.rows, s.cols));
        EXPECT_EQ(pty_size(exec_fd), std::make_pair(s.rows, s.cols));
        EXPECT_EQ(std::make_pair(int{me->window.rows}, int{me->window.cols}), std::make_pair(s.rows, s.cols));
        std::string told = std::to_string(s.rows) + " " + std::to_string(s.cols) + "\r\n";
        EXPECT_TRUE(serve([&] { return bob_received().find(told) != std::string::npos; })) << told;
    }

    // Same size, but the window lost its region: it is restricted again.
    end_win_region(me);
    ASSERT_EQ(me->window.rows, 24);
    winch_exec();
    EXPECT_TRUE(me->window.region_on);
    EXPECT_EQ(std::make_pair(int{me->window.rows}, int{me->window.cols}), std::make_pair(10, 40));
    EXPECT_EQ(recorder().row_text(me, 10), std::string(41, '%'));

    pid_t pid = exec_pid;
    kill_exec();
    EXPECT_EQ(running_process, 0);
    EXPECT_FALSE(me->window.region_on);
    EXPECT_EQ(me->flags, def_flags);
    EXPECT_EQ(menu_ptr, nullptr);
    EXPECT_TRUE(reaped(pid));
}

TEST_F(Runner, OpenQuestionDoesNotHoldTheOutputBack)
{
    use_script("echo hello; sleep 5");
    execute();
    ASSERT_EQ(running_process, 1);
    ask_yes_no("Talk to ann@hostb?", {}, [](int) {});
    EXPECT_TRUE(serve([&] { return window_text().find("hello") != std::string::npos; }));
    EXPECT_TRUE(question_open());
}

// --- an interpreter that will not end --------------------------------------------

// The interpreter leaves a job in a process group of its own. An
// interpreter that obeys the hang-up takes the job with it; one that
// ignores it is killed with its whole session.
TEST_F(Runner, NothingOfTheInterpreterOutlivesTheMode)
{
    struct end_case {
        const char* name;
        const char* script;
        void (*sigchld)(int);
        void (*end)();
    } cases[] = {
        {"hung up by kill_exec", "", SIG_DFL, kill_exec},
        {"hung up at exit, child-ended signal ignored", "", SIG_IGN, end_exec_at_exit},
        {"resists kill_exec", "trap '' HUP\n", SIG_DFL, kill_exec},
        {"resists kill_exec, child-ended signal ignored", "trap '' HUP\n", SIG_IGN, kill_exec},
        {"resists at exit", "trap '' HUP\n", SIG_DFL, end_exec_at_exit},
        {"resists at exit, child-ended signal ignored", "trap '' HUP\n", SIG_IGN, end_exec_at_exit},
    };
    for (const auto& c : cases) {
        fixture_reset();
        std::signal(SIGCHLD, c.sigchld);
        use_script(std::string("set -m\n") + c.script + "sleep 1000 &\necho \"job=$!\"\nwait");
        execute();
        ASSERT_EQ(running_process, 1) << c.name;
        pid_t pid = exec_pid;
        ASSERT_TRUE(serve([&] { return window_text().find("job=") != std::string::npos; })) << c.name;
        std::string text = window_text();
        pid_t job = static_cast<pid_t>(std::atol(text.c_str() + text.find("job=") + 4));
        ASSERT_GT(job, 1) << c.name;
        c.end();
        EXPECT_EQ(running_process, 0) << c.name;
        EXPECT_EQ(exec_pid, 0) << c.name;
        EXPECT_TRUE(reaped(pid)) << c.name;
        EXPECT_TRUE(ended(job)) << c.name;
    }
}

}  // namespace
