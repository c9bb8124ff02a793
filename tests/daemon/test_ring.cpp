// Ringing the callee: the terminal chosen from the login records, the block
// written to it, and the auto-invite notice to a waiting murmo.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/auto_notice.h"
#include "daemon/daemon.h"
#include "daemon/find_user.h"
#include "daemon/logins.h"
#include "daemon/ring.h"
#include "daemon/ring_limit.h"
#include "daemon/ring_murmo.h"
#include "daemon/ring_tty.h"
#include "daemon/seams.h"
#include "daemon/socket_owner.h"
#include "daemon/table.h"
#include "daemon/warn_limit.h"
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
    // Nobody can open the terminal any more (as after its session ended).
    void lock() const
    {
        int on = 1;
        ioctl(master, TIOCSPTLCK, &on);
    }
    // Its output is full: nobody reads it.
    void fill() const
    {
        int slave = open(path().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        const std::string chunk(4096, 'x');
        for (int quiet = 0; quiet < 3;)
            quiet = write(slave, chunk.data(), chunk.size()) > 0 ? 0 : (usleep(20000), quiet + 1);
        close(slave);
    }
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
    std::string user;
    std::string line;
    short type = USER_PROCESS;
};

// Accounts of the tests: "mallory" has a uid of her own, "ghost" none,
// and every other name is the user running the tests, who owns the
// tests' terminals.
constexpr uid_t MALLORY = 4242;

bool test_user_uid(const char* name, uid_t* uid)
{
    if (std::strcmp(name, "ghost") == 0)
        return false;
    *uid = std::strcmp(name, "mallory") == 0 ? MALLORY : getuid();
    return true;
}

// Writes login records in one piece, as a login program updates them.
void write_logins(const char* path, const std::vector<Login>& list)
{
    std::vector<utmpx> records(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        records[i].ut_type = list[i].type;
        records[i].ut_pid = 1;
        std::strncpy(records[i].ut_user, list[i].user.c_str(), sizeof records[i].ut_user);
        std::strncpy(records[i].ut_line, list[i].line.c_str(), sizeof records[i].ut_line);
    }
    FILE* f = std::fopen(path, "w");
    if (!records.empty())
        std::fwrite(records.data(), sizeof(utmpx), records.size(), f);
    std::fclose(f);
}

// Dates a file `ago` seconds back.
void date_back(const char* path, int ago)
{
    timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= ago;
    t[1] = t[0];
    utimensat(AT_FDCWD, path, t, 0);
}

class RingTest : public DaemonTest {
protected:
    char utmp_path[64] = "/tmp/voctod-utmp-XXXXXX";

    void SetUp() override
    {
        DaemonTest::SetUp();
        console_mode = false;
        close(mkstemp(utmp_path));
        seams.utmp_file = utmp_path;
        seams.user_uid = test_user_uid;
        seams.own_address = [](std::uint32_t) { return true; };
        forget_logins();
    }
    void TearDown() override
    {
        unlink(utmp_path);
        DaemonTest::TearDown();
    }

    // The login records hold exactly these sessions.
    void logins(const std::vector<Login>& list) { write_logins(utmp_path, list); }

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
        std::string tty;   // tried first on SUCCESS
        std::string r_user = "bob";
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
        {"absolute line", {{"bob", a.path()}}, true, true, 0, 0, "", NOT_HERE, none},
        // A stale record: the terminal now belongs to someone else.
        {"terminal of another user", {{"mallory", a.line}}, true, true, 0, 0, "", NOT_HERE, none,
         "mallory"},
        {"no account", {{"ghost", a.line}}, true, true, 0, 0, "", NOT_HERE, none, "ghost"},
        // The wire holds 12 bytes of a name: a full field may be cut.
        {"long name, cut", {{"averylongname", a.line}}, true, true, 0, 0, "", SUCCESS, a.line,
         "averylongnam"},
        {"long name, cut, two users", {{"averylongname", a.line}, {"averylongnamf", b.line}},
         true, true, 0, 0, "", NOT_HERE, none, "averylongnam"},
        {"12-byte name beside a longer one", {{"twelvebytesx", a.line}, {"twelvebytesxy", b.line}},
         true, true, 0, 0, "", SUCCESS, a.line, "twelvebytesx"},
        {"short field is the whole name", {{"averylongname", a.line}}, true, true, 0, 0, "",
         NOT_HERE, none, "averylong"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logins(c.logins);
        a.mesg(c.a_accepts);
        b.mesg(c.b_accepts);
        other.mesg(true);
        a.idle(c.a_idle);
        b.idle(c.b_idle);
        char r_tty[TTY_SIZE], r_user[NAME_SIZE];
        set_field(r_tty, TTY_SIZE, c.r_tty.c_str(), TTY_SIZE);
        set_field(r_user, NAME_SIZE, c.r_user.c_str(), NAME_SIZE);
        callee_ttys found{"unset", 0, {}};
        EXPECT_EQ(find_user(r_user, r_tty, &found), c.answer);
        if (c.answer == SUCCESS) {
            ASSERT_FALSE(found.ttys.empty());
            EXPECT_EQ(found.ttys.front(), c.tty);
        } else {
            EXPECT_EQ(found.user, "unset");
        }
    }
    // Only mallory's own terminal is hers.
    chown(b.path().c_str(), MALLORY, static_cast<gid_t>(-1));
    logins({{"mallory", a.line}, {"mallory", b.line}});
    callee_ttys found;
    EXPECT_EQ(find_user("mallory", "", &found), SUCCESS);
    EXPECT_EQ(found.ttys, std::vector<std::string>{b.line});
    EXPECT_EQ(found.uid, MALLORY);
}

TEST_F(RingTest, LoginRecordsAreReadOncePerChange)
{
    Pty a, b;
    a.mesg(true);
    b.mesg(true);
    const std::string moved = std::string(utmp_path) + ".new";
    struct Step {
        const char* name;
        std::vector<Login> logins;   // written when not empty
        int date_back;               // seconds, 0: left as written
        bool replace;                // a new file renamed over the old one
        unsigned long reads;         // over three look-ups
        std::string tty;             // bob's terminal then, "" for none
    };
    const std::vector<Login> one = {{"bob", a.line}}, other = {{"bob", b.line}};
    const std::vector<Login> two = {{"bob", a.line}, {"carol", b.line}};
    const Step steps[] = {
        {"first look-up", one, 10, false, 1, a.line},
        {"unchanged", {}, 0, false, 0, a.line},
        {"same size, another time", other, 20, false, 1, b.line},
        {"grown", two, 20, false, 1, a.line},
        // A change within the same tick of the file's clock would not show:
        // a file that new is read at every look-up until it is older.
        {"just written", one, 0, false, 3, a.line},
        {"older now", {}, 30, false, 1, a.line},
        {"renamed over, same size and time", other, 30, true, 1, b.line},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        const char* path = st.replace ? moved.c_str() : utmp_path;
        if (!st.logins.empty())
            write_logins(path, st.logins);
        if (st.date_back)
            date_back(path, st.date_back);
        if (st.replace)
            rename(path, utmp_path);
        const unsigned long before = login_reads();
        for (int i = 0; i < 3; ++i) {
            callee_ttys found;
            ASSERT_EQ(find_user("bob", "", &found), st.tty.empty() ? NOT_HERE : SUCCESS);
            EXPECT_EQ(found.ttys.front(), st.tty);
        }
        EXPECT_EQ(login_reads() - before, st.reads);
    }
    unlink(utmp_path);
    EXPECT_EQ(find_user("bob", ""), NOT_HERE);
    close(open(utmp_path, O_CREAT | O_WRONLY, 0644));   // for TearDown
}

TEST_F(RingTest, HundredThousandRecordsAreReadOnce)
{
    Pty a;
    a.mesg(true);
    // Past sessions and other users, then bob's.
    std::vector<Login> many;
    for (int i = 0; i < 100000 - 1; ++i)
        many.push_back({"user" + std::to_string(i), "pts/" + std::to_string(i % 500),
                        static_cast<short>(i % 2 ? USER_PROCESS : DEAD_PROCESS)});
    many.push_back({"bob", a.line});
    logins(many);
    date_back(utmp_path, 10);
    const unsigned long before = login_reads();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(announce_to("nobody", "", ("c" + std::to_string(i)).c_str()).answer, NOT_HERE);
    EXPECT_EQ(announce_to("bob").answer, SUCCESS);
    EXPECT_NE(a.written().find("requested by alice@host."), std::string::npos);
    EXPECT_EQ(login_reads() - before, 1u);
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
    // The administrator's record of calls that rang nobody.
    EXPECT_EQ(console,
              "SYSERR:6  announce: carl from 10.0.0.2 to bob refused: permission_denied\n"
              "SYSERR:6  announce: alice from 10.0.0.2 to nobody refused: not_here\n");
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
    EXPECT_FALSE(ring_tty(a.line, getuid(), block));
    EXPECT_EQ(console.rfind("SYSERR:4  announce: " + a.line + " took ", 0), 0u) << console;
    // Full now: the next block finds no room at all.
    console.clear();
    a.fill();
    EXPECT_FALSE(ring_tty(a.line, getuid(), "\a\r\nblock\r\n"));
    EXPECT_EQ(console.rfind("SYSERR:4  announce: write to " + a.line + " failed: ", 0), 0u)
        << console;
}

TEST_F(RingTest, RingTriesTheNextTerminalAndElseAnswersFailed)
{
    struct Case {
        const char* name;
        bool first_full, first_locked, second_full;
        int answer;
        int rung;   // 0 the first (least idle), 1 the second, -1 none
        const char* log;
    };
    const Case cases[] = {
        {"first takes it", false, false, false, SUCCESS, 0, nullptr},
        {"first full", true, false, false, SUCCESS, 1, "SYSERR:4  announce: write to "},
        {"first cannot be opened", false, true, false, SUCCESS, 1,
         "SYSERR:4  announce: cannot open "},
        {"neither takes it", true, false, true, FAILED, -1,
         "SYSERR:4  announce: alice@host to bob failed: no terminal of theirs took the call\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_table();
        clear_ring_limits();   // each case a call not rung before
        console.clear();
        Pty first, second;
        logins({{"bob", second.line}, {"bob", first.line}});
        first.mesg(true);
        second.mesg(true);
        first.idle(5);
        second.idle(50);
        if (c.first_full)
            first.fill();
        if (c.second_full)
            second.fill();
        if (c.first_locked)
            first.lock();
        talk_answer ans = announce_to("bob");
        EXPECT_EQ(ans.answer, c.answer);
        // Only a call that rang is kept: a failed one is not told SUCCESS
        // when the caller tries again, though the ring limits hold that
        // repetition back.
        EXPECT_EQ(table != nullptr, c.rung >= 0);
        EXPECT_EQ(announce_to("bob").answer, c.answer);
        const std::string got[2] = {first.written(), second.written()};
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(got[i].find("requested by alice@host.") != std::string::npos, i == c.rung)
                << i;
        if (c.log) {
            EXPECT_NE(console.find(c.log), std::string::npos) << console;
        }
        if (c.rung >= 0) {
            const std::string& line = c.rung ? second.line : first.line;
            EXPECT_NE(console.find("SYSERR:6  announce: alice@host to bob on " + line + "\n"),
                      std::string::npos)
                << console;
        } else {
            EXPECT_EQ(ans.id, 0u);
        }
    }
}

// A call held back by the minute's budget is answered as the rings that
// spent it were: FAILED while none of them reached a terminal.
TEST_F(RingTest, CallHeldBackAfterFailedRingsIsNoSuccess)
{
    Pty a;
    logins({{"bob", a.line}});
    a.mesg(true);
    a.lock();
    for (int host = 1; host <= RING_BUDGET + 1; ++host) {
        sender = request_origin{};
        sender.host = htonl(0x0A000100 + static_cast<std::uint32_t>(host));
        EXPECT_EQ(announce_to("bob").answer, FAILED) << host;
    }
    EXPECT_NE(console.find("held back: rung 6 times in the last minute\n"), std::string::npos)
        << console;
    EXPECT_EQ(table, nullptr);
}

TEST_F(RingTest, RingTtyRefusesWhatIsNotTheCalleesTerminal)
{
    Pty a;
    char dir[] = "/tmp/voctod-dev-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    const std::string pts_n = a.line.substr(4);   // "N" of "pts/N"
    symlink(a.path().c_str(), (d + "/link").c_str());
    symlink("/dev/pts", (d + "/pts").c_str());   // a link half-way
    close(open((d + "/file").c_str(), O_CREAT | O_WRONLY, 0620));
    mkfifo((d + "/fifo").c_str(), 0620);
    const struct {
        std::string dev_dir, line;
        uid_t uid;
        const char* log;
    } cases[] = {
        {d, "link", getuid(), "SYSERR:4  announce: link is not a terminal of uid "},
        {d, "pts/" + pts_n, getuid(), "SYSERR:4  announce: cannot open pts/"},
        {d, "file", getuid(), "SYSERR:4  announce: file is not a terminal of uid "},
        {d, "fifo", getuid(), "SYSERR:4  announce: fifo is not a terminal of uid "},
        {"/dev", a.line, MALLORY, "SYSERR:4  announce: pts/"},
        {"/dev", "pts/../" + a.line, getuid(), "SYSERR:4  announce: cannot open pts/../"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        console.clear();
        seams.dev_dir = c.dev_dir.c_str();
        EXPECT_FALSE(ring_tty(c.line, c.uid, "block"));
        EXPECT_EQ(console.rfind(c.log, 0), 0u) << console;
        // Nor is it a session that find_user would choose.
        logins({{c.uid == MALLORY ? "mallory" : "bob", c.line}});
        EXPECT_EQ(find_user(c.uid == MALLORY ? "mallory" : "bob", ""), NOT_HERE);
    }
    struct stat st {};
    stat((d + "/file").c_str(), &st);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(a.written(), "");
    for (const char* name : {"/link", "/pts", "/file", "/fifo"})
        unlink((d + name).c_str());
    rmdir(dir);
    seams.dev_dir = "/dev";
}

// A murmo's auto-invite port on the loopback.
struct AutoPort {
    sockaddr_in addr{};   // before fd: the listener fills it in
    int fd;

    explicit AutoPort(int backlog = 5) : fd(loopback_listener(&addr, backlog)) {}
    ~AutoPort() { close(fd); }

    // The notice of the next connection, or "" when none comes within
    // `wait_ms` (after run_notices, any notice has connected already).
    std::string notice(int wait_ms = 2000) const
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0)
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

// bob owns the ports of this test process; dave owns none.
bool bob_and_dave(const char* name, uid_t* uid)
{
    if (std::strncmp(name, "bob", NAME_SIZE) == 0)
        *uid = geteuid();
    else if (std::strncmp(name, "dave", NAME_SIZE) == 0)
        *uid = geteuid() + 1;
    else
        return false;
    return true;
}

class MurmoRingTest : public RingTest {
protected:
    void SetUp() override
    {
        RingTest::SetUp();
        // The kernel tells who owns the test's listeners, which take the
        // notices.
        seams.listening_owner = listening_owner;
        seams.connect_notice = connect;
        seams.user_uid = bob_and_dave;
    }

    // bob's murmo advertises its auto-invite port at this daemon.
    void leave_auto(const sockaddr_in& port) { ASSERT_EQ(leave_auto_as("bob", port), SUCCESS); }
    static int leave_auto_as(const char* user, const sockaddr_in& port)
    {
        talk_request req = wire_request(LEAVE_INVITE, user, "+AUTO");
        req.addr.port = port.sin_port;
        req.addr.host = port.sin_addr.s_addr;
        return process(req).answer;
    }
    static bool auto_stored(const char* user)
    {
        return process(wire_request(LOOK_UP, "+AUTO", user)).answer == SUCCESS;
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
    fake_now += 30;   // as a client rings again
    EXPECT_EQ(announce_to("bob", "", "alice", ntohl(first.id) + 1).answer, SUCCESS);
    run_notices();
    EXPECT_EQ(port.notice(), expected_notice("alice", "host"));
}

sockaddr_in closed_port()
{
    AutoPort gone;
    return gone.addr;
}

TEST_F(MurmoRingTest, AutoInvitationOnlyAtAListeningPortOfItsUser)
{
    AutoPort port;
    sockaddr_in elsewhere = port.addr;
    elsewhere.sin_addr.s_addr = htonl(0x0A070707);
    seams.own_address = fake_own_address;
    const struct {
        const char* name;
        const char* user;
        sockaddr_in at;
        const char* why;   // null: taken
    } cases[] = {
        {"its own port", "bob", port.addr, nullptr},
        {"another user's port", "dave", port.addr, "the port is another user's"},
        {"another host", "bob", elsewhere, "not an address of this host"},
        {"a closed port", "bob", closed_port(), "no listening port there"},
        {"no such user", "eve", port.addr, "no such user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_table();
        clear_warn_limits();
        console.clear();
        EXPECT_EQ(leave_auto_as(c.user, c.at), c.why ? PERMISSION_DENIED : SUCCESS);
        EXPECT_EQ(auto_stored(c.user), !c.why);
        if (c.why) {
            EXPECT_NE(console.find(std::string("refused: ") + c.why + "\n"), std::string::npos)
                << console;
        }
        // Nobody is logged in: only a port of the callee's own answers for it.
        EXPECT_EQ(announce_to(c.user).answer, c.why ? NOT_HERE : SUCCESS);
        run_notices();
        EXPECT_EQ(port.notice(100), c.why ? "" : expected_notice("alice", "host"));
    }
}

// The port changes hands after it was advertised: checked again at the ring.
TEST_F(MurmoRingTest, PortThatChangedHandsIsNotRung)
{
    Pty a;
    a.mesg(true);
    AutoPort port;
    leave_auto(port.addr);
    seams.listening_owner = [](std::uint32_t, std::uint16_t, uid_t* owner) {
        *owner = geteuid() + 1;
        return true;
    };
    logins({});
    EXPECT_EQ(announce_to("bob").answer, NOT_HERE);
    logins({{"bob", a.line}});
    EXPECT_EQ(announce_to("bob", "", "carl").answer, SUCCESS);
    run_notices();
    EXPECT_EQ(port.notice(), "");
    EXPECT_NE(a.written().find("requested by carl@host."), std::string::npos);

    // And at the connection itself.
    talk_request call = wire_request(ANNOUNCE, "carl", "bob");
    static std::string why;
    start_notice(port.addr, call, "host",
                 [](const talk_request&, const std::string&, bool delivered, const char* w) {
                     why = delivered ? "delivered" : w;
                 });
    EXPECT_EQ(why, "the port is another user's");
    EXPECT_EQ(notices_pending(), 0);
}

TEST_F(MurmoRingTest, PortClosedSinceItWasAdvertisedRingsTheTerminal)
{
    Pty a;
    logins({{"bob", a.line}});
    a.mesg(true);
    // Advertised while it listened, closed by the time of the call.
    std::optional<AutoPort> gone(std::in_place);
    leave_auto(gone->addr);
    gone.reset();
    EXPECT_EQ(announce_to("bob").answer, SUCCESS);
    run_notices();
    EXPECT_NE(a.written().find("requested by alice@host."), std::string::npos);
    // Closed, it is nobody's port: the call goes straight to the terminal.
    EXPECT_EQ(console.find("in murmo"), std::string::npos) << console;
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
