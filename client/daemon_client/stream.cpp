// Peer streams: listening sockets, outgoing connections, the auto-invite
// port and host lookups.
#include "client/daemon_client/stream.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/connector.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/daemon_client/probe_cache.h"
#include "client/daemon_client/resolver.h"
#include "client/daemon_client/first_exchange.h"
#include "client/screen/window.h"
#include "common/auto_notice.h"

int auto_fd = -1;
sockaddr_in auto_addr;
std::uint32_t auto_ids[6];

static void no_caller(const char*, const char*) {}
void (*auto_caller)(const char* name, const char* host) = no_caller;

namespace {

sockaddr_in any_addr()
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = 0;
    return sa;
}

void close_keep_errno(int fd)
{
    int err = errno;
    close(fd);
    errno = err;
}

// A descriptor beyond the lookup tables cannot be used.
bool fd_too_big(int fd)
{
    if (fd < MAX_FDS)
        return false;
    close(fd);
    errno = EMFILE;
    return true;
}

bool same_end(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// An accepted auto-invite caller whose notice has not all come yet.
struct notice_caller {
    int fd;
    std::uint32_t from;      // its address
    unsigned long serial;    // order of acceptance
};
notice_caller callers[AUTOPORT_PENDING_MAX];
int caller_count;
unsigned long callers_accepted;
long told_silent_ms = -1;   // when a silent caller was last mentioned

void forget_caller(int conn)
{
    for (int i = 0; i < caller_count; i++)
        if (callers[i].fd == conn) {
            callers[i] = callers[--caller_count];
            return;
        }
}

void close_caller(int conn)
{
    end_exchange(conn);
    forget_caller(conn);
    remove_fd(conn);
    close(conn);
}

}  // namespace

int newsock(user_record* user)
{
    user->sock_addr = any_addr();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || fd_too_big(fd)) {
        show_error("newsock: socket() failed");
        return -1;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&user->sock_addr), sizeof user->sock_addr) < 0) {
        close_keep_errno(fd);
        show_error("newsock: bind() failed");
        return -1;
    }
    socklen_t len = sizeof user->sock_addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&user->sock_addr), &len) < 0) {
        close_keep_errno(fd);
        show_error("newsock: getsockname() failed");
        return -1;
    }
    // The advertised form: rewritten host, family in wire order.
    talk_addr advertised = to_talk_addr(user->sock_addr);
    set_local_addr(&advertised, user->host_addr);
    std::memcpy(&user->sock_addr, &advertised, sizeof advertised);
    if (listen(fd, 5) < 0) {
        close_keep_errno(fd);
        show_error("newsock: listen() failed");
        return -1;
    }
    user->fd = fd;
    fd_to_user[fd] = user;
    user->peer_addr = user->sock_addr;
    return 0;
}

void set_interactive(int fd)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool is_listening(int fd)
{
    int on = 0;
    socklen_t len = sizeof on;
    return fd > 0 && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on;
}

int adopt_stream(user_record* user, int fd)
{
    sockaddr_in local, to;
    socklen_t len = sizeof local;
    socklen_t to_len = sizeof to;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) < 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&to), &to_len) < 0) {
        close_keep_errno(fd);
        show_error("connect_to: getsockname() failed");
        return -1;
    }
    set_interactive(fd);
    user->sock_addr = local;
    user->peer_addr = to;
    user->fd = fd;
    fd_to_user[fd] = user;
    return fd;
}

int connect_to(user_record* user, connect_done done, std::uint32_t tag, int arg)
{
    sockaddr_in to = to_sockaddr(answer.addr);
    for (user_record* u = user_list; u; u = u->user_next)
        if (same_end(u->peer_addr, to))
            return -3;
    if (same_end(auto_addr, to))
        return -3;

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || fd_too_big(fd)) {
        show_error("connect_to: socket() failed");
        return -1;
    }
    const int rc = start_connect(fd, to, done, tag, arg);
    if (rc == 1)
        return CONNECT_PENDING;
    if (rc == -2) {
        close(fd);
        errno = 0;
        return -2;
    }
    if (rc < 0) {
        close_keep_errno(fd);
        show_error("connect_to: connect() failed");
        return -1;
    }
    if (user)
        return adopt_stream(user, fd);
    return fd;
}

void init_autoport()
{
    auto_addr = any_addr();
    auto_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (auto_fd < 0 || fd_too_big(auto_fd)) {
        auto_fd = -1;
        show_error("init_autoport: socket() failed");
        return;
    }
    const char* failure = nullptr;
    socklen_t len = sizeof auto_addr;
    if (bind(auto_fd, reinterpret_cast<sockaddr*>(&auto_addr), sizeof auto_addr) < 0) {
        failure = "init_autoport: bind() failed";
    } else if (getsockname(auto_fd, reinterpret_cast<sockaddr*>(&auto_addr), &len) < 0) {
        failure = "init_autoport: getsockname() failed";
    } else {
        auto_addr.sin_addr.s_addr = me->host_addr;
        if (listen(auto_fd, AUTOPORT_PENDING_MAX) < 0)
            failure = "init_autoport: listen() failed";
    }
    if (failure) {
        close_keep_errno(auto_fd);
        auto_fd = -1;
        show_error(failure);
        return;
    }
    std::memset(auto_ids, 0, sizeof auto_ids);
    add_fd(auto_fd, read_autoport);
}

void reset_autoport()
{
    while (caller_count > 0)
        close_caller(callers[0].fd);
    told_silent_ms = -1;
    if (auto_fd != -1) {
        remove_fd(auto_fd);
        close(auto_fd);
    }
    auto_fd = -1;
    auto_addr = sockaddr_in{};
    std::memset(auto_ids, 0, sizeof auto_ids);
}

namespace {

// The auto-invitation's fields of the master request, for generation d.
void fill_auto_request(int type, int d)
{
    request.type = static_cast<std::uint8_t>(type);
    set_request_name(request.r_user, "+AUTO");
    clear_request_tty(request);
    request.addr = to_talk_addr(auto_addr);
    request.id = htonl(auto_ids[d]);
    request.pid = htonl(1);
}

// The highest generation of `types` below d; 0 when none.
int next_below(unsigned types, int d)
{
    while (--d >= 1)
        if (types & (1u << d))
            return d;
    return 0;
}

// One generation after the other, from the highest of `types` below `d`.
void send_auto_from(int type, unsigned types, int d, bool failed, int last,
                    const std::function<void(int)>& done)
{
    d = next_below(types, d);
    if (!d || auto_fd == -1) {
        if (done)
            done(failed ? -1 : type == LEAVE_INVITE ? 0 : last);
        return;
    }
    fill_auto_request(type, d);
    sendit(me->host_addr, d, [=](int rc) {
        int code = last;
        if (rc == 0) {
            auto_ids[d] = ntohl(answer.id);
            code = answer.answer;
        }
        send_auto_from(type, types, d, failed || rc != 0, code, done);
    });
}

}  // namespace

void send_auto(int type, std::function<void(int)> done)
{
    if (auto_fd == -1) {
        if (done)
            done(0);
        return;
    }
    find_daemon(me->host_addr, [type, done](unsigned types) {
        send_auto_from(type, types, daemons + 1, false, 0, done);
    });
}

void kill_auto()
{
    if (auto_fd == -1)
        return;
    // Sent once, without waiting for the answers: this may be the end of
    // the program. The daemons forget an invitation that is not renewed.
    if (const daemon_cache_entry* c = probe_cache_find(me->host_addr)) {
        for (int d = daemons; d >= 1; --d) {
            if (!(c->types & (1u << d)))
                continue;
            fill_auto_request(DELETE, d);
            send_once(me->host_addr, d);
        }
    }
    int fd = auto_fd;
    auto_fd = -1;
    remove_fd(fd);
    close(fd);
}

namespace {

// A caller that did not deliver its notice in time; said in the local
// window once in a while only, since a stranger can make many.
void notice_timed_out(int conn)
{
    close_caller(conn);
    const long now_ms = monotonic_ms();
    if (told_silent_ms >= 0 && now_ms - told_silent_ms < timing.notice_quiet_seconds * 1000L)
        return;
    told_silent_ms = now_ms;
    msg_term(me, "An auto-invite caller sent no notice in time");
}

// The oldest waiting caller, from `from` only unless it is ANY_ADDR; -1
// when there is none.
int oldest_caller(std::uint32_t from)
{
    int oldest = -1;
    for (int i = 0; i < caller_count; i++) {
        if (from != ANY_ADDR && callers[i].from != from)
            continue;
        if (oldest < 0 || callers[i].serial < callers[oldest].serial)
            oldest = i;
    }
    return oldest;
}

// Room for one more caller from `from`: its own oldest goes when it has
// its share, the oldest of all when the table is full.
void make_room(std::uint32_t from)
{
    int same = 0;
    for (int i = 0; i < caller_count; i++)
        same += callers[i].from == from;
    if (same >= AUTOPORT_PER_SOURCE)
        close_caller(callers[oldest_caller(from)].fd);
    if (caller_count >= AUTOPORT_PENDING_MAX)
        close_caller(callers[oldest_caller(ANY_ADDR)].fd);
}

// The bytes of an auto-invite notice, gathered as they come.
void read_notice(int conn)
{
    const unsigned char* gathered;
    const int got = gather_record(conn, AUTO_NOTICE_SIZE, &gathered, notice_timed_out);
    if (got == 0)
        return;
    // This call's own copy: a question below may let a second caller in.
    unsigned char pkt[AUTO_NOTICE_SIZE];
    if (got > 0)
        std::memcpy(pkt, gathered, sizeof pkt);
    close_caller(conn);
    if (got < 0 || pkt[0] != AUTO_NOTICE_TYPE) {
        errno = 0;
        show_error("read_autoport: unknown auto-invite connection");
        return;
    }
    autoport_notice(pkt);
}

// One caller from the port's queue; false when none was waiting.
bool accept_caller(int fd)
{
    sockaddr_in from{};
    socklen_t len = sizeof from;
    int conn;
    do
        conn = accept(fd, reinterpret_cast<sockaddr*>(&from), &len);
    while (conn < 0 && errno == EINTR);
    if (conn < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
            show_error("read_autoport: accept() failed");
        return false;
    }
    if (fd_too_big(conn))
        return true;
    make_room(from.sin_addr.s_addr);
    callers[caller_count++] = {conn, from.sin_addr.s_addr, ++callers_accepted};
    start_exchange(conn, notice_timed_out, timing.notice_read_ms);
    add_fd(conn, read_notice);
    // A caller's notice usually comes with its connection.
    read_notice(conn);
    return true;
}

bool more_waiting(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace

void read_autoport(int fd)
{
    for (int i = 0; i < AUTOPORT_ACCEPTS; i++)
        if (!accept_caller(fd) || !more_waiting(fd))
            return;
}

int autoport_pending()
{
    return caller_count;
}

void autoport_notice(const unsigned char* pkt)
{
    char name[AUTO_NAME_MAX + 1], host[AUTO_HOST_MAX + 1];
    read_auto_notice(pkt, name, host);
    auto_caller(name, host);
}

std::uint32_t get_host_addr(const char* name)
{
    errno = 0;
    std::uint32_t addr;
    if (resolve_host(name, &addr, 1) == 1)
        return addr;
    errno = 0;
    return 0xffffffffu;
}

bool host_addr_at_hand(const char* name, std::uint32_t* addr)
{
    const int n = known_host(name, addr, 1);
    if (n == 0)
        *addr = 0xffffffffu;
    return n >= 0;
}

bool user_host_addr(const char* name, bool wait, std::uint32_t* addr)
{
    if (!wait)
        return host_addr_at_hand(name, addr);
    *addr = get_host_addr(name);
    return true;
}

void with_host_addr(const char* name, std::function<void(std::uint32_t)> then)
{
    std::uint32_t addr;
    if (host_addr_at_hand(name, &addr)) {
        then(addr);
        return;
    }
    const std::string host = name;
    const auto answered = [host, then] {
        std::uint32_t found;
        then(host_addr_at_hand(host.c_str(), &found) ? found : 0xffffffffu);
    };
    if (!resolve_host_later(name, answered))
        answered();
}

const char* host_name(std::uint32_t address)
{
    static char name[NI_MAXHOST];
    // A name not at hand is asked for beside the loop: this time the
    // address stands for it.
    const bool at_hand = known_name(address, name, sizeof name) ||
                         (!resolve_name_later(address, [](std::uint32_t) {}, 0) &&
                          known_name(address, name, sizeof name));
    if (!at_hand || !name[0]) {
        in_addr a{};
        a.s_addr = address;
        inet_ntop(AF_INET, &a, name, sizeof name);
    }
    return name;
}
