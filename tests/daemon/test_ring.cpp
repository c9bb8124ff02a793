// Ringing the callee: the terminal chosen from the login records, the block
// written to it, and the auto-invite notice to a waiting murmo.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/auto_notice.h"
#include "daemon/daemon.h"
#include "daemon/find_user.h"
#include "daemon/ring.h"
#include "daemon/ring_murmo.h"
#include "daemon/ring_tty.h"
#include "daemon/seams.h"
#include "daemon/table.h"
#include "daemon_fixture.h"
#include "support/sockets.h"

namespace {

// A pseudo-terminal of the test: `line` is its name under /dev.
struct Pty {
    int master = -1;
    std::string line;

    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        line = std::string(ptsname(master)).substr(5);   // "pts/N"
        // Raw, so that what the daemon writes arrives unchanged.
        int slave = open(path().c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        close(slave);
    }
    ~Pty() { close(master); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    std::string path() const { return "/dev/" + line; }
    void mesg(bool y) const { chmod(path().c_str(), y ? 0620 : 0600); }
    // Last typed on `ago` seconds before now.
    void idle(int ago) const
    {
        timespec t[2];
        clock_gettime(CLOCK_REALTIME, &t[0]);
        t[0].tv_sec -= ago;
        t[1] = t[0];
        utimensat(AT_FDCWD, path().c_str(), t, 0);
    }
    // Everything written to the terminal so far.
    std::string written() const
    {
        std::string out;
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 100) > 0) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
};

struct Login {
    const char* user;
    std::string line;
    short type = USER_PROCESS;
};

class RingTest : public DaemonTest {
protected:
    char utmp_path[64] = "/tmp/voctod-utmp-XXXXXX";

    void SetUp() override
    {
        DaemonTest::SetUp();
        console_mode = false;
        close(mkstemp(utmp_path));
        seams.utmp_file = utmp_path;
        seams.own_address = [](std::uint32_t) { return true; };
    }
    void TearDown() override
    {
        unlink(utmp_path);
        DaemonTest::TearDown();
    }

    // The login records hold exactly these sessions.
    void logins(const std::vector<Login>& list)
    {
        FILE* f = std::fopen(utmp_path, "w");
        for (const Login& l : list) {
            utmpx u{};
            u.ut_type = l.type;
            u.ut_pid = 1;
            std::strncpy(u.ut_user, l.user, sizeof u.ut_user);
            std::strncpy(u.ut_line, l.line.c_str(), sizeof u.ut_line);
            std::fwrite(&u, sizeof u, 1, f);
        }
        std::fclose(f);
    }

    static talk_answer announce_to(const char* r_user, const char* r_tty = "",
                                   const char* l_user = "alice", std::uint32_t id = 0)
    {
        talk_request req = wire_request(ANNOUNCE, l_user, r_user, 1, id);
        set_request_tty(req.r_tty, r_tty);
        return process(req);
    }
};

TEST_F(RingTest, FindUserChoosesAnAcceptingSession)
{
    Pty a, b, other;
    const std::string none;
    struct Case {
        const char* name;
        std::vector<Login> logins;
        bool a_accepts, b_accepts;
        int a_idle, b_idle;
        std::string r_tty;
        int answer;
        std::string tty;   // chosen on SUCCESS
    };
    const Case cases[] = {
        {"not logged in", {}, true, true, 0, 0, "", NOT_HERE, none},
        {"someone else logged in", {{"carol", a.line}}, true, true, 0, 0, "", NOT_HERE, none},
        {"one session", {{"bob", a.line}}, true, true, 0, 0, "", SUCCESS, a.line},
        {"mesg n", {{"bob", a.line}}, false, true, 0, 0, "", PERMISSION_DENIED, none},
        {"least idle of two", {{"bob", a.line}, {"bob", b.line}}, true, true, 50, 5, "", SUCCESS,
         b.line},
        {"least idle of two, listed first", {{"bob", b.line}, {"bob", a.line}}, true, true, 5, 50,
         "", SUCCESS, a.line},
        {"least idle refuses", {{"bob", a.line}, {"bob", b.line}}, true, false, 50, 5, "",
         SUCCESS, a.line},
        {"both refuse", {{"bob", a.line}, {"bob", b.line}}, false, false, 0, 0, "",
         PERMISSION_DENIED, none},
        {"r_tty named, more idle", {{"bob", a.line}, {"bob", b.line}}, true, true, 50, 5, a.line,
         SUCCESS, a.line},
        {"r_tty with /dev/", {{"bob", a.line}}, true, true, 0, 0, "/dev/" + a.line, SUCCESS,
         a.line},
        {"r_tty not a session of the callee", {{"bob", a.line}, {"carol", other.line}}, true,
         true, 0, 0, other.line, NOT_HERE, none},
        {"r_tty named refuses", {{"bob", a.line}, {"bob", b.line}}, false, true, 0, 0, a.line,
         PERMISSION_DENIED, none},
        {"ended session", {{"bob", a.line, DEAD_PROCESS}}, true, true, 0, 0, "", NOT_HERE, none},
        {"line that is no device", {{"bob", "pts/no-such"}}, true, true, 0, 0, "", NOT_HERE, none},
        {"line that is no character device", {{"bob", "shm"}}, true, true, 0, 0, "", NOT_HERE,
         none},
        {"line leaving /dev", {{"bob", "../" + a.path().substr(1)}}, true, true, 0, 0, "",
         NOT_HERE, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logins(c.logins);
        a.mesg(c.a_accepts);
        b.mesg(c.b_accepts);
        other.mesg(true);
        a.idle(c.a_idle);
        b.idle(c.b_idle);
        char r_tty[TTY_SIZE];
        set_field(r_tty, TTY_SIZE, c.r_tty.c_str(), TTY_SIZE);
        std::string tty = "unset";
        EXPECT_EQ(find_user("bob", r_tty, &tty), c.answer);
        EXPECT_EQ(tty, c.answer == SUCCESS ? c.tty : "unset");
    }
}

TEST_F(RingTest, AnnounceRingsTheTerminalAndAnswersWhyNot)
{
    Pty a;
    logins({{"bob", a.line}});
    a.mesg(true);
    talk_answer ans = announce_to("bob");
    EXPECT_EQ(ans.answer, SUCCESS);
    std::string block = a.written();
    EXPECT_EQ(block.rfind("\a\r\n", 0), 0u) << block;
    EXPECT_NE(block.find("vocto: respond with:  murmo alice@host"), std::string::npos);
    // The console keeps its copy, then says who was rung where.
    EXPECT_EQ(console, block + "SYSERR:6  announce: alice@host to bob on " + a.line + "\n");

    // Nothing is stored for a callee that cannot be rung.
    console.clear();
    a.mesg(false);
    EXPECT_EQ(announce_to("bob", "", "carl").answer, PERMISSION_DENIED);
    EXPECT_EQ(announce_to("nobody").answer, NOT_HERE);
    EXPECT_EQ(a.written(), "");
    EXPECT_EQ(console, "");
    EXPECT_EQ(table->next, nullptr);   // only alice's call
}

TEST_F(RingTest, EscapeBytesInTheCallerNeverReachTheTerminal)
{
    Pty a;
    logins({{"bob", a.line}});
    a.mesg(true);
    EXPECT_EQ(announce_to("bob", "", "ev\x1b]2;x\a").answer, SUCCESS);
    std::string block = a.written();
    ASSERT_NE(block.find("requested by ev?]2;x?@host."), std::string::npos) << block;
    for (std::size_t i = 3; i < block.size(); ++i)
        EXPECT_TRUE(block[i] == '\r' || block[i] == '\n' || (block[i] >= 0x20 && block[i] < 0x7F))
            << "byte " << i;
}

TEST_F(RingTest, TerminalThatDoesNotTakeTheBlockIsLoggedNotWaitedFor)
{
    Pty a;
    // Nobody reads this terminal: a block larger than it holds is not
    // waited for.
    std::string block(1 << 20, 'x');
    EXPECT_FALSE(ring_tty(a.line, block));
    EXPECT_EQ(console.rfind("SYSERR:4  announce: " + a.line + " took ", 0), 0u) << console;
    // Full now: the next block finds no room at all.
    console.clear();
    int slave = open(a.path().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    for (int quiet = 0; quiet < 3;)
        quiet = write(slave, block.data(), block.size()) > 0 ? 0 : (usleep(20000), quiet + 1);
    close(slave);
    EXPECT_FALSE(ring_tty(a.line, "\a\r\nblock\r\n"));
    EXPECT_EQ(console.rfind("SYSERR:4  announce: write to " + a.line + " failed: ", 0), 0u)
        << console;
}

TEST_F(RingTest, RingTtyRefusesWhatIsNotATerminal)
{
    Pty a;
    char dir[] = "/tmp/voctod-dev-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    symlink(a.path().c_str(), (d + "/link").c_str());
    close(open((d + "/file").c_str(), O_CREAT | O_WRONLY, 0620));
    seams.dev_dir = dir;
    const struct {
        const char* line;
        const char* log;
    } cases[] = {
        {"link", "SYSERR:4  announce: cannot open link: "},
        {"file", "SYSERR:4  announce: file is not a terminal\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        console.clear();
        EXPECT_FALSE(ring_tty(c.line, "block"));
        EXPECT_EQ(console.rfind(c.log, 0), 0u) << console;
    }
    struct stat st {};
    stat((d + "/file").c_str(), &st);
    EXPECT_EQ(st.st_size, 0);
    // Neither is a session that find_user would choose.
    for (const auto& c : cases) {
        logins({{"bob", c.line}});
        EXPECT_EQ(find_user("bob", ""), NOT_HERE) << c.line;
    }
    EXPECT_EQ(a.written(), "");
    unlink((d + "/link").c_str());
    unlink((d + "/file").c_str());
    rmdir(dir);
}

// A murmo's auto-invite port on the loopback.
struct AutoPort {
    sockaddr_in addr{};   // before fd: the listener fills it in
    int fd;

    explicit AutoPort(int backlog = 5) : fd(loopback_listener(&addr, backlog)) {}
    ~AutoPort() { close(fd); }

    // The notice of the next connection, or "" when none comes.
    std::string notice() const
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            return "";
        int conn = accept(fd, nullptr, nullptr);
        std::string got = read_all(conn);
        close(conn);
        return got;
    }
};

// Runs the receive loop's part for the notices until none is pending. A
// wait that ends with nothing ready moves the fake clock on by its length.
void run_notices()
{
    for (int i = 0; i < 100 && notices_pending() > 0; ++i) {
        fd_set w;
        FD_ZERO(&w);
        int top = notice_fds(&w);
        timeval tv;
        notice_wait(&tv);
        const std::time_t waited = tv.tv_sec + (tv.tv_usec > 0);
        if (select(top + 1, nullptr, &w, nullptr, &tv) == 0)
            fake_now += waited;
        serve_notices(&w);
    }
}

class MurmoRingTest : public RingTest {
protected:
    // bob's murmo advertises its auto-invite port at this daemon.
    void leave_auto(const sockaddr_in& port)
    {
        talk_request req = wire_request(LEAVE_INVITE, "bob", "+AUTO");
        req.addr.port = port.sin_port;
        req.addr.host = port.sin_addr.s_addr;
        ASSERT_EQ(process(req).answer, SUCCESS);
    }
};

std::string expected_notice(const char* name, const char* host)
{
    unsigned char pkt[AUTO_NOTICE_SIZE];
    fill_auto_notice(pkt, name, host);
    return std::string(reinterpret_cast<char*>(pkt), sizeof pkt);
}

TEST_F(MurmoRingTest, NoticeGoesToMurmoOncePerCall)
{
    AutoPort port;
    leave_auto(port.addr);
    // Not logged in: the waiting murmo is rung all the same.
    talk_answer first = announce_to("bob");
    EXPECT_EQ(first.answer, SUCCESS);
    run_notices();
    EXPECT_EQ(port.notice(), expected_notice("alice", "host"));
    EXPECT_NE(console.find("SYSERR:6  announce: alice@host to bob in murmo\n"), std::string::npos)
        << console;

    // A repetition of the call is not delivered again; a re-announcement is.
    EXPECT_EQ(announce_to("bob", "", "alice", 0).answer, SUCCESS);
    run_notices();
    EXPECT_EQ(port.notice(), "");
    EXPECT_EQ(announce_to("bob", "", "alice", ntohl(first.id) + 1).answer, SUCCESS);
    run_notices();
    EXPECT_EQ(port.notice(), expected_notice("alice", "host"));
}

TEST_F(MurmoRingTest, RefusedNoticeFallsBackToTheTerminal)
{
    Pty a;
    logins({{"bob", a.line}});
    a.mesg(true);
    sockaddr_in closed;
    {
        AutoPort gone;
        closed = gone.addr;
    }
    leave_auto(closed);
    EXPECT_EQ(announce_to("bob").answer, SUCCESS);
    run_notices();
    EXPECT_NE(a.written().find("requested by alice@host."), std::string::npos);
    EXPECT_NE(console.find("SYSERR:4  announce: alice@host to bob in murmo failed: "),
              std::string::npos);
    EXPECT_NE(console.find("SYSERR:6  announce: alice@host to bob on " + a.line + "\n"),
              std::string::npos)
        << console;
}

TEST_F(MurmoRingTest, PortThatNeverAnswersIsGivenUp)
{
    // A listener whose queue is full: the handshake is never completed.
    AutoPort port(0);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(s, reinterpret_cast<sockaddr*>(&port.addr), sizeof port.addr);
        queued.push_back(s);
    }
    leave_auto(port.addr);
    console_mode = true;   // no terminal to fall back to
    EXPECT_EQ(announce_to("bob").answer, SUCCESS);
    run_notices();
    EXPECT_EQ(notices_pending(), 0);
    EXPECT_NE(console.find("in murmo failed: no answer within a second"), std::string::npos)
        << console;
    for (int s : queued)
        close(s);
}

TEST_F(MurmoRingTest, AutoInvitationLeftFromAnotherHostIsNotUsed)
{
    AutoPort port;
    leave_auto(port.addr);
    seams.own_address = [](std::uint32_t) { return false; };
    EXPECT_EQ(announce_to("bob").answer, NOT_HERE);
    console_mode = true;
    EXPECT_EQ(announce_to("bob").answer, SUCCESS);
    EXPECT_EQ(notices_pending(), 0);
    EXPECT_EQ(port.notice(), "");
}

}  // namespace
