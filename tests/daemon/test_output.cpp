/*
 * Checks what voctod writes to its console, as caught by the fixture's output seam: the SYSERR log
 * line, fatal's exit, the announcement block a called user sees, the debug lines of requests and
 * answers, and the command the block names. The block tests fix it byte for byte: a bell and CR
 * LF, then five lines padded to one width, written in one output call, with unprintable bytes
 * replaced and long names cut with a mark. Each test runs on DaemonTest's fake clock at UTC, with
 * this host named "here" and the respond command "murmo" unless the test sets its own.
 */
#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "daemon/announce.h"
#include "daemon/daemon.h"
#include "daemon/log.h"
#include "daemon/print.h"
#include "daemon/respond.h"
#include "daemon/process.h"
#include "daemon/ring.h"
#include "daemon/seams.h"
#include "daemon_fixture.h"

namespace {

class OutputTest : public DaemonTest {
protected:
    // The five lines of the one block on the console, without CR LF.
    static std::vector<std::string> block_lines()
    {
        std::vector<std::string> lines;
        // The block starts after the bell and its CR LF, 3 bytes; each line ends in CR LF, which
        // is stripped. If fewer than five lines end, it stops early, and the size checks in the
        // tests then fail.
        std::size_t p = console.find("\a\r\n");
        EXPECT_NE(p, std::string::npos);
        for (p += 3; lines.size() < 5; ) {
            std::size_t e = console.find("\r\n", p);
            if (e == std::string::npos)
                break;
            lines.push_back(console.substr(p, e - p));
            p = e + 2;
        }
        return lines;
    }
};

TEST_F(OutputTest, LogLineFormat)
{
    struct Case {
        int priority;
        const char* message;
        const char* written;
    };
    // The line is "SYSERR:", the priority, two spaces and the message, with a newline always
    // added: a message that ends in '\n' gives a blank line after it, and an empty message still
    // gets its prefix.
    const Case cases[] = {
        {3, "Unable to create server socket\n", "SYSERR:3  Unable to create server socket\n\n"},
        {4, "Bad protocol version 0", "SYSERR:4  Bad protocol version 0\n"},
        {7, "", "SYSERR:7  \n"},
    };
    for (const auto& c : cases) {
        console.clear();
        log_line(c.priority, "%s", c.message);
        EXPECT_EQ(console, c.written);
    }
}

TEST_F(OutputTest, LogLineSystemErrorAndLongMessages)
{
    errno = EADDRINUSE;
    log_line(4, "recv: %m");
    EXPECT_EQ(console, std::string("SYSERR:4  recv: ") + std::strerror(EADDRINUSE) + "\n");
    EXPECT_EQ(errno, EADDRINUSE);

    console.clear();
    // A 2000-character message comes out whole, with nothing cut.
    std::string longer(2000, 'x');
    log_line(7, "%s!", longer.c_str());
    EXPECT_EQ(console, "SYSERR:7  " + longer + "!\n");
}

// fatal() logs as log_line does at priority 3, long texts and %m included,
// then ends voctod with status 1. The dying child writes its console to
// stderr, where the death test reads it.
TEST_F(OutputTest, FatalLogsAtPriorityThreeAndExitsOne)
{
    const std::string longer(600, 'y');
    auto die = [&] {
        // The child sends its console to stderr so that the death test's pattern can match it; the
        // write's result is dropped on purpose.
        seams.output = [](const char* buf, std::size_t len) { (void)!write(2, buf, len); };
        errno = EACCES;
        fatal("bind: %m %s.\n", longer.c_str());
    };
    // The format's own '\n' plus the one fatal adds give "\n\n" before the end, as in the first
    // LogLineFormat case; the dot is escaped because the pattern is a regular expression.
    EXPECT_EXIT(die(), testing::ExitedWithCode(1),
                std::string("^SYSERR:3  bind: ") + std::strerror(EACCES) + " " + longer + "\\.\n\n$");
}

TEST_F(OutputTest, AnnouncementBlockByteForByte)
{
    std::snprintf(hostname, sizeof hostname, "home");
    // 9*3600 + 5*60 = 32700 seconds, which is 09:05 UTC, and the block shows it as "9:05" with no
    // leading zero.
    fake_now = 9 * 3600 + 5 * 60;
    talk_request req = wire_request(ANNOUNCE, "abc", "bob");
    print_mesg(&req, "host");
    const std::string expected =
        "\a\r\n"
        "                                            \r\n"
        "Message from Vocto_Daemon@home at 9:05 ...  \r\n"
        "vocto: connection requested by abc@host.    \r\n"
        "vocto: respond with:  murmo abc@host        \r\n"
        "                                            \r\n";
    EXPECT_EQ(console, expected);
    // 233 = 3 bytes for the bell and CR LF, plus five lines of 44 characters with CR LF each (5 *
    // 46 = 230).
    EXPECT_EQ(console.size(), 233u);
}

TEST_F(OutputTest, AnnouncementWrittenInOnePiece)
{
    static int writes;
    writes = 0;
    // A capture-less lambda converts to the plain function pointer seams.output holds, so the
    // counter it bumps must be static.
    seams.output = [](const char*, std::size_t) { ++writes; };
    talk_request req = wire_request(ANNOUNCE, "abc", "bob");
    print_mesg(&req, "host");
    EXPECT_EQ(writes, 1);
}

TEST_F(OutputTest, AfternoonHourAndMinutePadding)
{
    // 86399 seconds is 23:59:59: the hour has two digits and the seconds are not shown.
    fake_now = 23 * 3600 + 59 * 60 + 59;
    talk_request req = wire_request(ANNOUNCE, "abc", "bob");
    print_mesg(&req, "host");
    EXPECT_NE(console.find("@here at 23:59 ..."), std::string::npos);
}

TEST_F(OutputTest, LongHostNameLinesCutAt119WithAMark)
{
    std::string machine(300, 'h');
    talk_request req = wire_request(ANNOUNCE, "abc", "bob");
    print_mesg(&req, machine.c_str());
    auto lines = block_lines();
    ASSERT_EQ(lines.size(), 5u);
    for (const auto& l : lines)
        EXPECT_EQ(l.size(), 121u);
    // Each text is cut to 119 characters, including "...", and padded by two spaces: 35 + 81 + 3 =
    // 119 here and 32 + 84 + 3 = 119 on the next line, so the trailing period is lost. The whole
    // block is 3 + 5 * (121 + 2) bytes.
    EXPECT_EQ(lines[2], "vocto: connection requested by abc@" + machine.substr(0, 81) + "...  ");
    EXPECT_EQ(lines[3], "vocto: respond with:  murmo abc@" + machine.substr(0, 84) + "...  ");
    EXPECT_EQ(console.size(), 3u + 5 * 123);
}

TEST_F(OutputTest, NetworkNamesAreMadeSafeBeforeWidthsAreComputed)
{
    talk_request req = wire_request(ANNOUNCE, "a\x1b[2J\x7f", "bob");
    // Each control or non-ASCII byte becomes one '?' before the line widths are worked out, so the
    // padding still lines up.
    print_mesg(&req, "h\n\xe9x");
    auto lines = block_lines();
    ASSERT_EQ(lines.size(), 5u);
    auto text = [](std::string l) { return l.erase(l.find_last_not_of(' ') + 1); };
    EXPECT_EQ(text(lines[2]), "vocto: connection requested by a?[2J?@h??x.");
    EXPECT_EQ(text(lines[3]), "vocto: respond with:  murmo a?[2J?@h??x");
    for (const auto& l : lines)
        EXPECT_EQ(l.size(), lines[0].size());
    // Starts at 3 to skip the bell and its CR LF, which are the only bytes allowed outside
    // printable ASCII apart from the CR LF pairs.
    for (std::size_t i = 3; i < console.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(console[i]);
        EXPECT_TRUE((c >= 0x20 && c <= 0x7e) || c == '\r' || c == '\n') << int(c);
    }
}

TEST_F(OutputTest, DebugLinesOfRequestsAndAnswers)
{
    talk_request req{};
    req.type = 9;
    req.id = 12;
    std::memcpy(req.l_user, "x\ty", 4);
    // r_user and r_tty fill their fields with no NUL, and the dump shows only what fits: 12
    // letters, and "pts/" plus 12 digits out of 13.
    std::memcpy(req.r_user, "abcdefghijkl", 12);    // no NUL
    std::memcpy(req.r_tty, "pts/1234567890123", 16);  // no NUL
    print_request("tag", &req);
    talk_answer ans{};
    ans.type = ANNOUNCE;
    ans.answer = 9;
    ans.id = htonl(7);
    print_response("process_request", &ans);
    ans.type = LOOK_UP;
    ans.answer = BADCTLADDR;
    print_response("", &ans);
    // The tab in l_user shows as '?'. Known answer types and codes are printed as lower-case
    // names, and an unknown answer as its number. An empty tag still leaves ": " in front. Every
    // debug line is at priority 7.
    const std::vector<std::string> expected = {
        "SYSERR:7  tag: type 9: id 12, l_user x?y, r_user abcdefghijkl, r_tty pts/123456789012",
        "SYSERR:7  process_request: announce: answer 9, id 7",
        "SYSERR:7  : look_up: badctladdr, id 7",
    };
    EXPECT_EQ(console_lines(), expected);
}

TEST_F(OutputTest, ConsoleModeAcceptsEveryone)
{
    talk_request req = wire_request(ANNOUNCE, "caller", "nobody");
    // console_mode is on from SetUp, and the call is answered SUCCESS.
    EXPECT_EQ(callee_answer(&req), SUCCESS);
}

}  // namespace

namespace {

// The command the block names: the client this host has, found the way
// the callee's shell would find it, or a path that runs.
TEST_F(OutputTest, RespondCommandIsAnInstalledClient)
{
    char tmpl[] = "/tmp/respond.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // Makes dir/name/name, an empty file with mode 0755, and returns its folder to serve as one
    // PATH entry.
    auto program = [&](const std::string& name) {
        std::string folder = dir + "/" + name;
        mkdir(folder.c_str(), 0755);
        std::string path = folder + "/" + name;
        FILE* f = std::fopen(path.c_str(), "w");
        std::fclose(f);
        chmod(path.c_str(), 0755);
        return folder;
    };
    const std::string murmo_dir = program("murmo"), talk_dir = program("talk");
    // PATH is saved and put back after the cases, because setenv changes it for the whole test
    // binary.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    struct Case {
        std::string path;
        const char* command;
    } cases[] = {
        {talk_dir + ":" + murmo_dir, "murmo"},   // murmo first, wherever it is
        {talk_dir, "talk"},                      // only the standard client
        {dir, "murmo"},                          // neither: murmo after all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        setenv("PATH", c.path.c_str(), 1);
        // An empty command makes the daemon choose again from PATH. The cases show that murmo wins
        // even when talk's folder comes first, that talk is used only when it is the one found,
        // and that murmo is used when neither is found.
        set_respond_command("");
        EXPECT_EQ(respond_command(), c.command);
    }
    setenv("PATH", saved.c_str(), 1);

    // A build tree's path that would not fit the line: the short name.
    set_respond_command("/" + std::string(100, 'b') + "/murmo");
    EXPECT_EQ(respond_line("abc@host"), "vocto: respond with:  murmo abc@host");
    // The first path is 1 + 100 + 6 = 107 characters long; a path this short is shown as given.
    set_respond_command("/b/murmo");
    EXPECT_EQ(respond_line("abc@host"), "vocto: respond with:  /b/murmo abc@host");
    // Removes the temporary folders and the two empty programs.
    std::filesystem::remove_all(dir);
}

}  // namespace
