// voctod's turn on one datagram after another, against the table those
// before it filled: receive (any length), process, announce, answer. The
// input's first byte sets debug output (bit 0) and how far the clock moves
// between datagrams (the rest); then come length-prefixed datagrams.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "common/talk_proto.h"
#include "daemon/announce.h"
#include "daemon/daemon.h"
#include "daemon/find_user.h"
#include "daemon/log.h"
#include "daemon/process.h"
#include "daemon/ring.h"
#include "daemon/serve.h"
#include "daemon/table.h"
#include "fuzz_support.h"

namespace {

int pair[2];
std::time_t fake_now;
std::string console;
int answers;

std::time_t fake_clock()
{
    return fake_now;
}

void to_console(const char* buf, std::size_t len)
{
    console.append(buf, len);
}

// A reverse lookup that names hosts after the raw bytes of their address,
// so that odd bytes reach the console path too; address 0 has no name.
int fake_lookup(std::uint32_t addr, char* out, std::size_t size)
{
    if (addr == 0 || size < 16)
        return -1;
    std::memcpy(out, &addr, 4);
    out[4] = '\0';
    std::strcat(out, ".test");
    return 0;
}

long take_answer(int, const void* buf, std::size_t len, const sockaddr*)
{
    fuzz_check(len == sizeof(talk_answer), "answer of 24 bytes");
    const auto* a = static_cast<const talk_answer*>(buf);
    fuzz_check(a->version == TALK_VERSION, "answer version");
    fuzz_check(a->answer <= BADCTLADDR, "known answer code");
    ++answers;
    return static_cast<long>(len);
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    isolate_network();
    socketpair(AF_UNIX, SOCK_DGRAM, 0, pair);
    table_clock = fake_clock;
    announce_clock = fake_clock;
    lookup_host = fake_lookup;
    output_sink = to_console;
    sendto_hook = take_answer;
    std::strcpy(hostname, "voctod-host");
    // Calls go to the console only: no terminal of this machine is written
    // to and no auto-invite port is connected to.
    console_mode = true;
    local_host = [](std::uint32_t) { return false; };
    utmp_file = "/dev/null";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    clear_table();
    debug = data[0] & 1;
    const int step = data[0] >> 1;
    fake_now = 1700000000;
    record_reader in{data + 1, size - 1};
    const unsigned char* dgram;
    std::size_t len;
    while (in.next(&dgram, &len)) {
        if (send(pair[1], dgram, len, 0) < 0)
            continue;
        answers = 0;
        const int rc = serve_request(pair[0]);
        fuzz_check(rc == 0 ? answers == 1 : answers == 0, "one answer for a served request");
        fuzz_check((rc == 0) == (len >= sizeof(talk_request)), "84 bytes or more served");
        check_console();
        check_table();
        fake_now += step;
    }
    drain_fd(pair[0]);
    clear_table();
    return 0;
}
