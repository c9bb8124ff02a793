// The client's side of the talk daemon protocol.
#include "client/daemon_client/daemon_talk.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/memory.h"
#include "client/core/startup.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/probe_cache.h"
#include "client/daemon_client/resolver.h"
#include "client/daemon_client/stream.h"

static_assert(sizeof(sockaddr_in) == sizeof(talk_addr));

talkd_entry talkd[MAX_DAEMONS + 1];
int daemons = 0;
int new_daemon = 0, old_daemon = 0;

talk_request request;
talk_answer answer;
old_talk_request old_request;
old_talk_answer old_answer;

int announce_id = 0;
readdress_rule* readdress_list = nullptr;
daemon_cache_entry* daemon_cache = nullptr;

bool probe_reports = true;

talk_addr to_talk_addr(const sockaddr_in& sa)
{
    talk_addr ta;
    std::memcpy(&ta, &sa, sizeof ta);
    set_wire_family(ta);
    return ta;
}

sockaddr_in to_sockaddr(const talk_addr& ta)
{
    sockaddr_in sa;
    std::memcpy(&sa, &ta, sizeof sa);
    sa.sin_family = AF_INET;
    return sa;
}

void (*while_waiting)() = nullptr;

namespace {

// Polls until `end` (now_ms), in short slices while a while_waiting hook is
// set, calling it between them. A signal does not end the wait early,
// unless it asks the program to end: then the program ends here.
int poll_until(pollfd* p, int n, long end)
{
    for (;;) {
        long left = std::max(end - monotonic_ms(), 0L);
        if (while_waiting)
            left = std::min(left, static_cast<long>(timing.while_waiting_ms));
        int rc = poll(p, n, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) {
            if (pending_exit_signal())
                check_signals();
            continue;
        }
        if (rc != 0 || monotonic_ms() >= end)
            return rc;
        if (while_waiting)
            while_waiting();
    }
}

// Waits up to timeout_ms for a datagram on any of fds[0..n). Returns the
// number of ready sockets (their bits set in *ready, bit i for fds[i]), 0 on
// time-out, -1 on error. A signal does not end the wait early, unless it
// asks the program to end: then the program ends here.
int wait_readable(const int* fds, int n, int timeout_ms, unsigned* ready)
{
    pollfd p[MAX_DAEMONS];
    for (int i = 0; i < n; ++i)
        p[i] = pollfd{fds[i], POLLIN, 0};
    int rc = poll_until(p, n, monotonic_ms() + timeout_ms);
    if (rc <= 0)
        return rc;
    *ready = 0;
    for (int i = 0; i < n; ++i)
        if (p[i].revents & (POLLIN | POLLERR))
            *ready |= 1u << i;
    return rc;
}

int wait_one(int fd, int timeout_ms)
{
    unsigned ready;
    return wait_readable(&fd, 1, timeout_ms, &ready);
}

sockaddr_in daemon_addr(std::uint32_t host, int d)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = talkd[d].port;
    to.sin_addr.s_addr = host;
    return to;
}

static bool is_loopback(in_addr a)
{
    return (ntohl(a.s_addr) >> 24) == 127;
}

// True when a datagram from `from` can be the answer of the daemon at `to`:
// same port and host. A daemon asked at a loopback address may answer from
// another one (127.0.0.1 for 127.0.1.1).
// The other address a multi-homed host's daemon answered the probe from
// also counts.
static bool from_daemon(const sockaddr_in& from, const sockaddr_in& to)
{
    if (from.sin_family != AF_INET || from.sin_port != to.sin_port)
        return false;
    const std::uint32_t alias = probe_cache_alias(to.sin_addr.s_addr);
    return from.sin_addr.s_addr == to.sin_addr.s_addr
        || (alias && from.sin_addr.s_addr == alias)
        || (is_loopback(from.sin_addr) && is_loopback(to.sin_addr));
}

// Receives one datagram of at most len bytes; *ours tells whether it came
// from the daemon at `to`, *from where it came from. Returns recvfrom's
// result.
static ssize_t recv_answer(int fd, void* buf, int len, const sockaddr_in& to, bool* ours,
                           sockaddr_in* from_out = nullptr)
{
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(fd, buf, static_cast<std::size_t>(len), 0,
                         reinterpret_cast<sockaddr*>(&from), &from_len);
    *ours = n >= 0 && from_len >= sizeof from && from_daemon(from, to);
    if (from_out)
        *from_out = from;
    return n;
}

void set_local_ctl(talk_addr* field, int d, std::uint32_t host)
{
    *field = to_talk_addr(talkd[d].local_addr);
    set_local_addr(field, host);
}

// Lowest daemon index in a bit set, 0 when none is registered.
int lowest_index(unsigned set)
{
    for (int d = 1; d <= daemons; ++d)
        if (set & (1u << d))
            return d;
    return 0;
}

void restore_l_user()
{
    set_request_name(request.l_user, me->user_name);
}

}  // namespace

int init_dgram(sockaddr_in* local_addr)
{
    std::memset(local_addr, 0, sizeof *local_addr);
    local_addr->sin_family = AF_INET;
    local_addr->sin_addr.s_addr = htonl(INADDR_ANY);
    local_addr->sin_port = 0;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        show_error("init_dgram: socket() failed");
        bail(4);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(local_addr), sizeof *local_addr) < 0) {
        int err = errno;
        close(fd);
        errno = err;
        show_error("init_dgram: bind() failed");
        bail(4);
    }
    socklen_t len = sizeof *local_addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(local_addr), &len) < 0) {
        int err = errno;
        close(fd);
        errno = err;
        show_error("init_dgram: getsockname() failed");
        bail(4);
    }
    local_addr->sin_addr.s_addr = me->host_addr;
    return fd;
}

int init_daemon(int port, void* request_rec, int request_len, void* answer_rec, int answer_len)
{
    if (daemons > 4) {
        errno = 0;
        show_error("init_daemon: too many daemons");
        bail(4);
    }
    int d = ++daemons;
    talkd_entry& e = talkd[d];
    e.port = htons(static_cast<std::uint16_t>(port));
    e.fd = init_dgram(&e.local_addr);
    e.request_rec = request_rec;
    e.request_len = request_len;
    e.answer_rec = answer_rec;
    e.answer_len = answer_len;
    return d;
}

void init_socket()
{
    new_daemon = init_daemon(NEW_TALK_PORT, &request, sizeof request, &answer, sizeof answer);
    old_daemon = init_daemon(OLD_TALK_PORT, &old_request, sizeof old_request, &old_answer,
                             sizeof old_answer);
    set_request_name(request.l_user, me->user_name);
    old_request.ctl_addr = to_talk_addr(talkd[old_daemon].local_addr);
    request.ctl_addr = to_talk_addr(talkd[new_daemon].local_addr);
    request.version = TALK_VERSION;
    // A host without a daemon is told once what that means.
    probe_reports = false;
    const unsigned local = find_daemon(me->host_addr);
    probe_reports = true;
    if (!local) {
        errno = 0;
        format_errstr("No talk daemon on %s: no calls can be received (start voctod)",
                      host_name(me->host_addr));
        show_error(errstr);
    }
    init_autoport();
}

void reset_daemon_talk()
{
    for (int d = 1; d <= daemons; ++d)
        close(talkd[d].fd);
    std::memset(talkd, 0, sizeof talkd);
    daemons = new_daemon = old_daemon = 0;
    std::memset(&request, 0, sizeof request);
    std::memset(&answer, 0, sizeof answer);
    std::memset(&old_request, 0, sizeof old_request);
    std::memset(&old_answer, 0, sizeof old_answer);
    announce_id = 0;
    while (readdress_list) {
        readdress_rule* r = readdress_list->next;
        free(readdress_list);
        readdress_list = r;
    }
    reset_probe_cache();
    probe_reports = true;
}

// ---- Host-address rewrite rules -------------------------------------------

std::uint32_t addr_mask(std::uint32_t address)
{
    std::uint32_t a = ntohl(address);
    std::uint32_t mask;
    if (a & 0xff)
        mask = 0xffffffffu;
    else if (a & 0xff00)
        mask = 0xffffff00u;
    else if (a & 0xff0000)
        mask = 0xffff0000u;
    else if (a & 0xff000000)
        mask = 0xff000000u;
    else
        mask = 0;
    return htonl(mask);
}

void set_local_addr(talk_addr* field, std::uint32_t peer)
{
    field->host = me->host_addr;
    for (readdress_rule* r = readdress_list; r; r = r->next) {
        if ((peer & r->match_mask) == r->match_addr) {
            field->host = (r->new_addr & r->new_mask) | (me->host_addr & ~r->new_mask);
            break;
        }
    }
    set_wire_family(*field);
}

void readdress_host(const char* from, const char* to, const char* on)
{
    const char* names[3] = {from, to, on};
    std::uint32_t addrs[3];
    for (int i = 0; i < 3; ++i) {
        addrs[i] = get_host_addr(names[i]);
        if (addrs[i] == 0xffffffffu) {
            format_errstr("Unknown host: '%s'", names[i]);
            show_error(errstr);
            return;
        }
    }
    std::uint32_t from_mask = addr_mask(addrs[0]);
    if ((addrs[0] & from_mask) != (me->host_addr & from_mask))
        return;
    if (addrs[1] == addrs[0])
        return;
    auto* r = static_cast<readdress_rule*>(get_mem(sizeof(readdress_rule)));
    r->match_addr = addrs[2];
    r->match_mask = addr_mask(addrs[2]);
    r->new_addr = addrs[1];
    r->new_mask = addr_mask(addrs[1]);
    r->next = readdress_list;
    readdress_list = r;
}

// ---- Probing a host ----------------------------------------------------------

namespace {

// One probe of a host: for each generation, a datagram socket connected to
// the host's daemon port sends the probe, so that a host without that
// daemon says so at once (port unreachable: the socket's next receive
// fails with ECONNREFUSED). The answer goes to the generation's own socket
// (the probe's control address); one sent back to the sender counts too.
struct probe_run {
    std::uint32_t host;
    const void* probe[MAX_DAEMONS + 1];
    int probe_len[MAX_DAEMONS + 1];
    int sender[MAX_DAEMONS + 1];   // connected socket, -1 when none could be made
    unsigned all = 0;              // the registered generations
    unsigned answered = 0;
    unsigned refused = 0;          // port unreachable
    std::uint32_t alias = 0;

    void send_probes()
    {
        for (int d = 1; d <= daemons; ++d) {
            if ((answered | refused) & (1u << d))
                continue;
            const sockaddr_in to = daemon_addr(host, d);
            ssize_t n;
            if (sender[d] >= 0) {
                n = send(sender[d], probe[d], probe_len[d], 0);
                if (n < 0 && errno == ECONNREFUSED) {
                    refused |= 1u << d;
                    continue;
                }
            } else {
                n = sendto(talkd[d].fd, probe[d], probe_len[d], 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
            if (n != probe_len[d])
                show_error(d == new_daemon ? "Warning: cannot write to new talk daemon"
                                           : "Warning: cannot write to old talk daemon");
        }
    }

    // A datagram on generation d's own socket: the daemon's answer when it
    // comes from the host asked or from another address of that host.
    void take_answer(int d, char* scratch)
    {
        bool ours = false;
        sockaddr_in from{};
        const sockaddr_in to = daemon_addr(host, d);
        if (recv_answer(talkd[d].fd, scratch, talkd[d].answer_len, to, &ours, &from) < 0) {
            show_error("find_daemon: recv() failed");
            ours = true;
        } else if (!ours && from.sin_port == to.sin_port &&
                   host_has_address(host_name(host), host, from.sin_addr.s_addr)) {
            alias = from.sin_addr.s_addr;
            ours = true;
        }
        if (ours)
            answered |= 1u << d;
    }

    // What the connected socket of generation d has: an answer or the
    // host's refusal.
    void take_sender(int d, char* scratch)
    {
        const ssize_t n = recv(sender[d], scratch, talkd[d].answer_len, MSG_DONTWAIT);
        if (n >= 0)
            answered |= 1u << d;
        else if (errno == ECONNREFUSED)
            refused |= 1u << d;
    }

    bool settled() const { return ((answered | refused) & all) == all; }

    // Waits up to ms for datagrams or refusals and takes them; false on a
    // time-out.
    bool wait(long ms, char* scratch, const char* failure)
    {
        pollfd p[2 * MAX_DAEMONS];
        int idx[2 * MAX_DAEMONS];
        int n = 0;
        for (int d = 1; d <= daemons; ++d) {
            p[n] = pollfd{talkd[d].fd, POLLIN, 0};
            idx[n++] = d;
            if (sender[d] >= 0 && !((answered | refused) & (1u << d))) {
                p[n] = pollfd{sender[d], POLLIN, 0};
                idx[n++] = -d;
            }
        }
        const int rc = poll_until(p, n, monotonic_ms() + ms);
        if (rc < 0) {
            show_error(failure);
            return false;
        }
        if (rc == 0)
            return false;
        for (int i = 0; i < n; ++i) {
            if (!(p[i].revents & (POLLIN | POLLERR)))
                continue;
            if (idx[i] > 0)
                take_answer(idx[i], scratch);
            else
                take_sender(-idx[i], scratch);
        }
        return true;
    }
};

int connected_sender(std::uint32_t host, int d)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in to = daemon_addr(host, d);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

unsigned find_daemon(std::uint32_t host)
{
    if (daemon_cache_entry* c = probe_cache_find(host))
        return c->types;
    if (!daemons)
        return 0;

    talk_request probe = request;
    old_talk_request old_probe = old_request;
    set_local_ctl(&probe.ctl_addr, new_daemon, host);
    set_local_ctl(&old_probe.ctl_addr, old_daemon, host);
    probe.type = old_probe.type = LOOK_UP;
    probe.id = old_probe.id = 0;
    clear_request_tty(probe);
    old_probe.r_tty[0] = '\0';
    set_request_name(probe.r_user, "murmo");
    set_field(old_probe.r_user, OLD_NAME_SIZE, "murmo", NAME_COPY_MAX);
    set_wire_family(probe.addr);
    set_wire_family(old_probe.addr);

    probe_run run{};
    run.host = host;
    for (int d = 1; d <= daemons; ++d) {
        run.all |= 1u << d;
        run.sender[d] = connected_sender(host, d);
        run.probe[d] = d == new_daemon ? static_cast<const void*>(&probe) : &old_probe;
        run.probe_len[d] = d == new_daemon ? sizeof probe : sizeof old_probe;
    }

    // A host that has refused one generation answers for another at once
    // if it runs it; hosts limit their port-unreachable messages, so a
    // silence of the others then is not waited out.
    char scratch[sizeof(talk_answer) + sizeof(old_talk_answer)];
    for (int attempt = 0; attempt < timing.probe_attempts && !run.answered && !run.settled() &&
                          !run.refused;
         ++attempt) {
        run.send_probes();
        long attempt_end = monotonic_ms() + timing.probe_wait_ms;
        bool shortened = false;
        while (!run.answered && !run.settled()) {
            if (run.refused && !shortened) {
                shortened = true;
                attempt_end = std::min(attempt_end, monotonic_ms() + timing.probe_gather_ms);
            }
            const long left = attempt_end - monotonic_ms();
            if (left <= 0 || !run.wait(left, scratch, "find_daemon: first select() failed"))
                break;
        }
    }
    // Late answers of the other generations are gathered for
    // timing.probe_gather_ms at most, however many strays keep coming; a
    // generation the host has refused is not waited for.
    const long gather_end = monotonic_ms() + timing.probe_gather_ms;
    while (run.answered && !run.settled()) {
        const long left = gather_end - monotonic_ms();
        if (left <= 0 || !run.wait(left, scratch, "find_daemon: second select() failed"))
            break;
    }
    for (int d = 1; d <= daemons; ++d)
        if (run.sender[d] >= 0)
            close(run.sender[d]);

    const unsigned types = run.answered & run.all;
    probe_cache_store(host, types, run.alias);
    if (types)
        return types;
    if (probe_failure_news(host) && probe_reports) {
        errno = 0;
        format_errstr("No talk daemon on %s", host_name(host));
        show_error(errstr);
    }
    return 0;
}

// ---- One exchange ---------------------------------------------------------------

int sendit(std::uint32_t host, int d)
{
    if (d == new_daemon && d != 0) {
        request.version = TALK_VERSION;
        set_local_addr(&request.ctl_addr, host);
    } else if (d == old_daemon && d != 0) {
        old_request_from_new(request, old_request);
        set_local_addr(&old_request.ctl_addr, host);
    } else {
        errno = 0;
        format_errstr("Unkown daemon type: %d", d);
        show_error(errstr);
        return -1;
    }
    talkd_entry& e = talkd[d];
    sockaddr_in to = daemon_addr(host, d);
    auto* ans = static_cast<unsigned char*>(e.answer_rec);
    const std::uint8_t type = request.type;
    // The type byte of an answer: new answers carry the version first.
    const int type_at = d == new_daemon ? 1 : 0;

    for (;;) {
        int rc = wait_one(e.fd, 0);
        if (rc < 0) {
            show_error("sendit: flush select() failed");
            return -1;
        }
        if (rc == 0)
            break;
        if (recv(e.fd, ans, e.answer_len, 0) < 0) {
            show_error("sendit: flush recv() failed");
            return -1;
        }
    }

    const int wait_ms = timing.sendit_wait_seconds * 1000;
    bool answered = false;
    for (int sends = 0; !answered && sends < timing.sendit_max_sends; ++sends) {
        if (sendto(e.fd, e.request_rec, e.request_len, 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) != e.request_len) {
            show_error("sendit: sendto() failed");
            return -1;
        }
        // Whatever else arrives meanwhile, the request goes out again when
        // this send's wait is over.
        const long deadline = monotonic_ms() + wait_ms;
        int rc = wait_one(e.fd, wait_ms);
        if (rc < 0) {
            show_error("sendit: first select() failed");
            return -1;
        }
        while (rc > 0) {
            std::memset(ans, 0, e.answer_len);
            bool ours = false;
            if (recv_answer(e.fd, ans, e.answer_len, to, &ours) < 0) {
                show_error("sendit: recv() failed");
                return -1;
            }
            if (ours && ans[type_at] == type) {
                answered = true;
                break;
            }
            // An answer to another exchange, or not the daemon's: keep
            // waiting for ours until the deadline.
            const long left = deadline - monotonic_ms();
            if (left <= 0)
                break;
            rc = wait_one(e.fd, static_cast<int>(left));
            if (rc < 0) {
                show_error("sendit: second select() failed");
                return -1;
            }
        }
    }
    if (!answered) {
        errno = 0;
        show_error("sendit: no answer from daemon");
        return -1;
    }
    if (d == old_daemon) {
        realign_old_answer(old_answer);
        new_answer_from_old(old_answer, answer);
    }
    return 0;
}

// ---- Building a request ---------------------------------------------------------

int send_dgram(user_record* user, int kind)
{
    if (kind < 0 || kind > DELETE_AUTO) {
        errno = 0;
        show_error("send_dgram: unknown type");
        return -1;
    }
    std::uint32_t dest = user->host_addr;
    switch (kind) {
    case LEAVE_INVITE:
        request.type = LEAVE_INVITE;
        request.id = htonl(user->local_invite_id);
        dest = me->host_addr;
        break;
    case LOOK_UP:
    case LOOK_UP_AUTO:
        request.type = LOOK_UP;
        request.id = htonl(user->remote_invite_id);
        break;
    case DELETE:
    case DELETE_AUTO:
        request.type = DELETE;
        request.id = htonl(user->remote_invite_id);
        break;
    case ANNOUNCE:
        request.type = ANNOUNCE;
        announce_id += 5;
        request.id = htonl(static_cast<std::uint32_t>(announce_id));
        break;
    case WITHDRAW_INVITE:
        request.type = DELETE;
        request.id = htonl(user->local_invite_id);
        dest = me->host_addr;
        break;
    }

    int d = user->daemon_type;
    if (!d) {
        unsigned theirs = find_daemon(user->host_addr);
        unsigned ours = find_daemon(me->host_addr);
        if (!theirs || !ours)
            return -1;
        d = lowest_index(theirs & ours);
        if (d) {
            user->daemon_type = d;
        } else {
            d = lowest_index(find_daemon(dest));
            if (!d)
                return -1;
        }
    }

    request.pid = htonl(user->user_id);
    const bool auto_kind = kind == LOOK_UP_AUTO || kind == DELETE_AUTO;
    set_request_name(request.r_user, user->user_name);
    if (auto_kind) {
        set_request_name(request.l_user, "+AUTO");
        clear_request_tty(request);
    } else {
        set_request_tty(request.r_tty, user->tty_name);
    }
    request.addr = to_talk_addr(user->sock_addr);

    int rc = sendit(dest, d);
    if (auto_kind)
        restore_l_user();
    if (rc < 0)
        return -2;

    switch (kind) {
    case LEAVE_INVITE:
        user->local_invite_id = ntohl(answer.id);
        break;
    case LOOK_UP:
    case LOOK_UP_AUTO:
        user->remote_invite_id = ntohl(answer.id);
        break;
    default:
        break;
    }
    return answer.answer;
}
