/*
 * Runs loopback talk daemons for the client tests. Each one binds one UDP address and port, then
 * serves it on a worker thread. That thread records every datagram under a mutex before handing it
 * to a handler, and sends the handler's replies back to the sender. Tests read the record through
 * requests(). make_answer, parse_request and is_probe build and read datagrams of the new or the
 * old layout, told apart by their size.
 */
#include "daemon_client/fake_daemon.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "common/talk_proto.h"

bool enter_private_netns()
{
    // 0 means not tried yet, 1 success and -1 failure. It is set to -1 before unshare, so a failed
    // attempt is never made again.
    static int state = 0;
    if (state)
        return state > 0;
    state = -1;
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    // Loopback starts down in a new namespace, so its flags are read and written back with the up
    // and running bits added. A failed socket call makes both ioctls fail.
    bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    state = up ? 1 : -1;
    return up;
}

fake_daemon::fake_daemon(const char* host, int port, bool old, handler h)
    : old_kind(old), on_request(h ? h : answer_all(old))
{
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, host, &sa.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0)
        throw std::runtime_error("fake_daemon: cannot bind");
    // The thread starts only after bind succeeded, so a throw leaves no thread to join.
    worker = std::thread([this] { run(); });
}

fake_daemon::~fake_daemon()
{
    // run polls with a 20 ms timeout, so it sees the flag within that time. fd is closed only
    // after join, once run no longer uses it.
    stop = true;
    worker.join();
    close(fd);
}

void fake_daemon::run()
{
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        std::uint8_t buf[256];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0)
            continue;
        // Recorded before the handler runs, so a request the handler leaves unanswered still shows
        // in requests(). A datagram over 256 bytes arrives cut to that size.
        bytes req(buf, buf + n);
        {
            std::lock_guard<std::mutex> g(lock);
            received.push_back(req);
        }
        for (const bytes& reply : on_request(req))
            send_to(from, reply);
    }
}

void fake_daemon::send_to(const sockaddr_in& to, const bytes& data)
{
    sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::vector<bytes> fake_daemon::requests()
{
    std::lock_guard<std::mutex> g(lock);
    return received;
}

std::vector<bytes> fake_daemon::requests_but_probes()
{
    std::vector<bytes> out;
    // parse_request throws for a datagram of neither request size, so this throws if such a
    // datagram was recorded.
    for (const bytes& r : requests())
        if (!is_probe(r))
            out.push_back(r);
    return out;
}

bytes make_answer(bool old_kind, std::uint8_t type, std::uint8_t code, std::uint32_t id)
{
    // Both layouts are 24 bytes and carry the id big-endian at offset 4. Bytes 8 and 9 give the
    // family 2 in network order, the value the tests check.
    bytes a(24, 0);
    std::uint32_t nid = htonl(id);
    if (old_kind) {
        a[0] = type;
        a[1] = code;
    } else {
        a[0] = TALK_VERSION;
        a[1] = type;
        a[2] = code;
    }
    std::memcpy(&a[4], &nid, 4);
    a[8] = 0;
    a[9] = 2;
    return a;
}

static std::uint8_t request_type(const bytes& req)
{
    // A new request has the full talk_request size, with its type after the version byte. Any
    // other size is read as the old layout, whose type comes first.
    return req.size() == sizeof(talk_request) ? req[1] : req[0];
}

fake_daemon::handler answer_all(bool old_kind, std::uint8_t code, std::uint32_t id)
{
    return [=](const bytes& req) {
        return std::vector<bytes>{make_answer(old_kind, request_type(req), code, id)};
    };
}

request_view parse_request(const bytes& req)
{
    request_view v{};
    talk_addr addr, ctl;
    char l[13] = {}, r[13] = {}, t[17] = {};
    if (req.size() == sizeof(talk_request)) {
        talk_request q;
        std::memcpy(&q, req.data(), sizeof q);
        v.type = q.type;
        v.id = ntohl(q.id);
        v.pid = ntohl(q.pid);
        get_field(l, q.l_user, NAME_SIZE);
        get_field(r, q.r_user, NAME_SIZE);
        get_field(t, q.r_tty, TTY_SIZE);
        addr = q.addr;
        ctl = q.ctl_addr;
    } else if (req.size() == sizeof(old_talk_request)) {
        old_talk_request q;
        std::memcpy(&q, req.data(), sizeof q);
        v.type = q.type;
        v.id = ntohl(q.id);
        v.pid = ntohl(q.pid);
        get_field(l, q.l_user, OLD_NAME_SIZE);
        get_field(r, q.r_user, OLD_NAME_SIZE);
        get_field(t, q.r_tty, TTY_SIZE);
        addr = q.addr;
        ctl = q.ctl_addr;
    } else {
        throw std::runtime_error("parse_request: bad size");
    }
    v.l_user = l;
    v.r_user = r;
    v.r_tty = t;
    v.addr_family = ntohs(addr.family);
    v.addr_port = ntohs(addr.port);
    v.addr_host = addr.host;
    v.ctl_port = ntohs(ctl.port);
    v.ctl_host = ctl.host;
    return v;
}

bool is_probe(const bytes& req)
{
    request_view v = parse_request(req);
    return v.type == LOOK_UP && v.r_user == "murmo";
}
