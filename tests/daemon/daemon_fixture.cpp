#include "daemon_fixture.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include "daemon/announce.h"
#include "daemon/daemon.h"
#include "daemon/names.h"
#include "daemon/warn_limit.h"
#include "daemon/process.h"
#include "daemon/respond.h"
#include "daemon/ring_limit.h"
#include "daemon/seams.h"
#include "daemon/table.h"

std::string console;
std::time_t fake_now;
request_origin sender;

static void capture(const char* buf, std::size_t len)
{
    console.append(buf, len);
}

static daemon_time fake_clock()
{
    return daemon_time{fake_now, std::int64_t{fake_now} * 1000};
}

// Every address is named "host" at once, except 10.9.9.9, which has no name.
static void fake_lookup(std::uint32_t addr)
{
    name_found(addr, addr == htonl(0x0A090909) ? nullptr : "host");
}

// This host is 10.0.0.2, where requests come from, and the loopback.
bool fake_own_address(std::uint32_t addr)
{
    return addr == htonl(0x0A000002) || (ntohl(addr) >> 24) == 127;
}

// Every user is uid 1000, and owns every port.
static bool fake_user_uid(const char* name, uid_t* uid)
{
    *uid = 1000;
    return name[0] != '\0';
}

static bool fake_listening_owner(std::uint32_t, std::uint16_t, uid_t* owner)
{
    *owner = 1000;
    return true;
}

// No auto-invite notice leaves the test unless it asks for real ones.
static int refuse_notice(int, const sockaddr*, socklen_t)
{
    errno = ECONNREFUSED;
    return -1;
}

void DaemonTest::SetUp()
{
    console.clear();
    fake_now = 1000000;
    seams = system_seams();
    seams.output = capture;
    seams.now = fake_clock;
    seams.start_lookup = fake_lookup;
    seams.own_address = fake_own_address;
    seams.hosts_file = "/dev/null";
    seams.user_uid = fake_user_uid;
    seams.listening_owner = fake_listening_owner;
    seams.connect_notice = refuse_notice;
    clear_names();
    clear_waiting_announces();
    clear_warn_limits();
    clear_ring_limits();
    // A request from this host, unless a test says otherwise.
    sender = request_origin{};
    sender.local = true;
    debug = 0;
    console_mode = true;   // the block on the console only
    std::snprintf(hostname, sizeof hostname, "here");
    set_respond_command("murmo");   // whatever this machine has installed
    clear_table();
    setenv("TZ", "UTC", 1);
    tzset();
}

void DaemonTest::TearDown()
{
    clear_table();
    seams = system_seams();
}

std::vector<std::string> DaemonTest::console_lines()
{
    std::vector<std::string> lines;
    std::size_t start = 0, nl;
    while ((nl = console.find('\n', start)) != std::string::npos) {
        lines.push_back(console.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

talk_request wire_request(int type, const char* l_user, const char* r_user, std::uint32_t pid,
                          std::uint32_t id)
{
    talk_request r{};
    r.version = TALK_VERSION;
    r.type = static_cast<std::uint8_t>(type);
    r.id = htonl(id);
    set_wire_family(r.addr);
    r.addr.port = htons(4000);
    r.addr.host = htonl(0x0A000002);
    set_wire_family(r.ctl_addr);
    r.ctl_addr.port = htons(5000);
    r.ctl_addr.host = htonl(0x0A000002);
    r.pid = htonl(pid);
    set_field(r.l_user, NAME_SIZE, l_user, NAME_SIZE);
    set_field(r.r_user, NAME_SIZE, r_user, NAME_SIZE);
    return r;
}

talk_answer process(const talk_request& req)
{
    talk_request copy = req;
    talk_answer ans;
    std::memset(&ans, 0xAA, sizeof ans);
    process_request(&copy, &ans, sender);
    return ans;
}
