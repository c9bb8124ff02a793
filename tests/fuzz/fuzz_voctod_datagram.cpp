// voctod's turn on one datagram after another, against the table those
// before it filled: receive (any length), process, announce, answer. The
// input's first byte sets debug output (bit 0) and how far the clock moves
// between datagrams (the rest); then come length-prefixed datagrams.
//
// Each datagram's sender is made up from it: with bit 0 of its pad byte
// (offset 3) clear, this host (127.0.0.1), else another host (10.x.y.z
// from the bytes of its ctl_addr host); the port is its ctl_addr port.
// Callers' names: an address whose last byte is odd is looked up slowly,
// its look-up ending (with a name or not) before the next datagram of odd
// length, or by its time limit; every other address is named at once
// after its bytes. Auto-invite notices are refused at once: nothing
// connects anywhere.
//
// With bit 1 of its pad byte clear a datagram finds the daemon in console
// mode; set, the daemon rings terminals from login records that hold root
// (and two long names without an account) on /dev/null and /dev/zero:
// devices that are no terminals, so every ring fails and nothing is
// written anywhere.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/talk_proto.h"
#include "daemon/daemon.h"
#include "daemon/names.h"
#include "daemon/process.h"
#include "daemon/ring_limit.h"
#include "daemon/seams.h"
#include "daemon/serve.h"
#include "daemon/table.h"
#include "daemon/warn_limit.h"
#include "fuzz_support.h"

namespace {

int pair[2];
std::time_t fake_now;
std::string console;
int answers;

daemon_time fake_clock()
{
    return daemon_time{fake_now, std::int64_t{fake_now} * 1000};
}

void to_console(const char* buf, std::size_t len)
{
    console.append(buf, len);
}

std::vector<std::uint32_t> slow;   // look-ups under way
sockaddr_in next_sender;

// Names hosts after the raw bytes of their address, so that odd bytes
// reach the console path too; address 0 has no name.
const char* name_of(std::uint32_t addr)
{
    static char name[16];
    if (addr == 0)
        return nullptr;
    std::memcpy(name, &addr, 4);
    name[4] = '\0';
    std::strcat(name, ".test");
    return name;
}

void fake_lookup(std::uint32_t addr)
{
    if (ntohl(addr) & 1)
        slow.push_back(addr);
    else
        name_found(addr, name_of(addr));
}

// The sender of a datagram, as described at the top.
sockaddr_in sender_of(const unsigned char* d, std::size_t len)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (len >= 32) {
        std::memcpy(&a.sin_port, d + 26, 2);
        if (d[3] & 1) {
            std::uint32_t h;
            std::memcpy(&h, d + 28, 4);
            a.sin_addr.s_addr = htonl(0x0A000000 | (ntohl(h) & 0xFFFFFF));
        }
    }
    return a;
}

ssize_t take_answer(int, const void* buf, std::size_t len, const sockaddr*, socklen_t)
{
    fuzz_check(len == sizeof(talk_answer), "answer of 24 bytes");
    const auto* a = static_cast<const talk_answer*>(buf);
    fuzz_check(a->version == TALK_VERSION, "answer version");
    fuzz_check(a->answer <= BADCTLADDR, "known answer code");
    ++answers;
    return static_cast<ssize_t>(len);
}

// The console gets printable text, line ends and the announcement's bell.
void check_console()
{
    for (unsigned char c : console)
        fuzz_check((c >= 0x20 && c <= 0x7e) || c == '\r' || c == '\n' || c == '\a',
                   "console text printable");
    console.clear();
}

void check_table()
{
    const table_entry* prev = nullptr;
    int count = 0;
    for (const table_entry* e = table; e; e = e->next) {
        fuzz_check(e->prev == prev, "table links");
        fuzz_check(e->request.id > 0 && e->request.id < ID_LIMIT, "table ids");
        fuzz_check(++count <= 1000, "table bounded");
        prev = e;
    }
}

// The daemon's socket is a socketpair: its datagrams get their senders here.
ssize_t receive(int fd, void* buf, std::size_t len, sockaddr* from, socklen_t* from_len)
{
    const ssize_t n = recv(fd, buf, len, 0);
    if (n >= 0 && from && from_len && *from_len >= sizeof(sockaddr_in)) {
        std::memcpy(from, &next_sender, sizeof next_sender);
        *from_len = sizeof next_sender;
    }
    return n;
}

int refuse_notice(int, const sockaddr*, socklen_t)
{
    errno = ECONNREFUSED;
    return -1;
}

char utmp_path[] = "/tmp/fuzz-voctod-utmp-XXXXXX";

// The login records described at the top, in a file of this process that
// goes with it.
const char* write_logins()
{
    const int fd = mkstemp(utmp_path);
    std::atexit([] { unlink(utmp_path); });
    const struct {
        const char *user, *line;
    } sessions[] = {{"root", "null"}, {"root", "zero"}, {"averylongname1", "null"},
                    {"averylongname2", "zero"}};
    for (const auto& s : sessions) {
        utmp u{};
        u.ut_type = USER_PROCESS;
        std::strncpy(u.ut_user, s.user, sizeof u.ut_user);
        std::strncpy(u.ut_line, s.line, sizeof u.ut_line);
        if (write(fd, &u, sizeof u) != static_cast<ssize_t>(sizeof u))
            std::perror("fuzz_voctod_datagram: login records");
    }
    close(fd);
    return utmp_path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    isolate_network();
    socketpair(AF_UNIX, SOCK_DGRAM, 0, pair);
    seams.now = fake_clock;
    seams.start_lookup = fake_lookup;
    seams.hosts_file = "/dev/null";   // every name through the look-up
    seams.output = to_console;
    seams.receive = receive;
    seams.send = take_answer;
    seams.connect_notice = refuse_notice;
    // Ports and users own up by their numbers and first letters, so that
    // auto-invitations are both taken and refused; the kernel is not asked.
    seams.listening_owner = [](std::uint32_t, std::uint16_t port, uid_t* owner) {
        *owner = ntohs(port) % 3;
        return port != 0;
    };
    // root ('r' % 3) is uid 0, as on the machine.
    seams.user_uid = [](const char* name, uid_t* uid) {
        *uid = static_cast<unsigned char>(name[0]) % 3;
        return name[0] != '\0';
    };
    // This host is the loopback, whatever the machine's interfaces.
    seams.own_address = [](std::uint32_t addr) { return addr == htonl(INADDR_LOOPBACK); };
    // No terminal of this machine is written to (see the top).
    seams.utmp_file = write_logins();
    seams.dev_dir = "/dev";
    std::strcpy(hostname, "voctod-host");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    clear_table();
    clear_ring_limits();
    debug = data[0] & 1;
    const int step = data[0] >> 1;
    fake_now = 1700000000;
    record_reader in{data + 1, size - 1};
    const unsigned char* dgram;
    std::size_t len;
    int held = 0;   // datagrams served whose answer may come later
    while (in.next(&dgram, &len)) {
        // Before a datagram of odd length the slow look-ups end: every
        // other one with a name.
        answers = 0;
        std::vector<std::uint32_t> ending;
        if (len % 2)
            ending.swap(slow);
        for (std::size_t i = 0; i < ending.size(); ++i)
            name_found(ending[i], i % 2 ? nullptr : name_of(ending[i]));
        expire_lookups();
        fuzz_check(answers <= held, "no more late answers than held requests");
        held -= answers;
        check_console();

        next_sender = sender_of(dgram, len);
        console_mode = len < 4 || !(dgram[3] & 2);
        if (send(pair[1], dgram, len, 0) < 0)
            continue;
        answers = 0;
        const int rc = serve_request(pair[0]);
        fuzz_check(rc == 0 ? answers == 1 : answers == 0, "one answer for a served request");
        fuzz_check((rc >= 0) == (len >= sizeof(talk_request)), "84 bytes or more served");
        if (rc == 1)
            ++held;
        check_console();
        check_table();
        fake_now += step;
    }
    // Every look-up ends by its time limit at the latest, and then nothing
    // waits any more.
    fake_now += LOOKUP_LIMIT_MS / 1000 + 1;
    answers = 0;
    expire_lookups();
    fuzz_check(answers <= held, "no more late answers than held requests");
    fuzz_check(waiting_announces() == 0, "every held ANNOUNCE answered");
    check_console();
    drain_fd(pair[0]);
    clear_table();
    clear_names();
    clear_waiting_announces();
    clear_warn_limits();
    slow.clear();
    return 0;
}
