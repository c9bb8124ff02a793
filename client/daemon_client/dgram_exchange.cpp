// Daemon exchanges and probes as state machines on the dispatcher.
#include "client/daemon_client/dgram_exchange.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/daemon_client/probe_cache.h"
#include "client/daemon_client/resolver.h"
#include "client/daemon_client/stream.h"

namespace {

// Datagrams taken from one socket per callback, so that a flood of strays
// cannot keep the loop from the rest.
constexpr int READS_PER_CALL = 32;
constexpr int ANSWER_MAX = sizeof(talk_answer) > sizeof(old_talk_answer) ? sizeof(talk_answer)
                                                                        : sizeof(old_talk_answer);
constexpr int REQUEST_MAX = sizeof(talk_request) > sizeof(old_talk_request)
                                ? sizeof(talk_request)
                                : sizeof(old_talk_request);

struct exchange {
    int d;
    sockaddr_in to;
    std::uint8_t type;
    unsigned char req[REQUEST_MAX];
    int req_len;
    int sends;          // 0 while it waits for an earlier exchange of its kind
    long deadline_ms;   // the next re-send, or the end after the last send
    unsigned long first_send;   // send_count at its first send
    exchange_done done;
};

// A datagram read before it could be handed on, with the number of
// requests sent by then: it cannot answer a request sent later.
struct early_datagram {
    int d;
    sockaddr_in from;
    unsigned char data[ANSWER_MAX];
    int n;
    unsigned long sent_before;
};

// One probe of a host: for each generation, a datagram socket connected to
// the host's daemon port sends the probe, so that a host without that
// daemon says so at once (port unreachable: the socket's next receive
// fails with ECONNREFUSED). The answer goes to the generation's own socket
// (the probe's control address); one sent back to the sender counts too.
struct probe {
    std::uint32_t host;
    unsigned char rec[MAX_DAEMONS + 1][REQUEST_MAX];
    int len[MAX_DAEMONS + 1];
    int sender[MAX_DAEMONS + 1] = {-1, -1, -1, -1, -1, -1};   // connected socket, or -1
    unsigned all = 0;              // the registered generations
    unsigned answered = 0;
    unsigned refused = 0;          // port unreachable
    std::uint32_t alias = 0;
    bool reports;                  // a host without a daemon is reported
    int attempts = 0;
    long attempt_end = 0;
    long gather_end = 0;           // from the first answer on
    std::vector<probe_done> waiters;

    bool settled() const { return ((answered | refused) & all) == all; }
};

static_assert(MAX_DAEMONS == 5, "probe::sender starts with one -1 per index");

std::list<exchange> exchanges;   // oldest first
std::list<probe> probes;
std::vector<early_datagram> early;
unsigned long send_count;   // first sends of requests so far

sockaddr_in daemon_addr(std::uint32_t host, int d)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = talkd[d].port;
    to.sin_addr.s_addr = host;
    return to;
}

bool is_loopback(in_addr a)
{
    return (ntohl(a.s_addr) >> 24) == 127;
}

// True when a datagram from `from` can be the answer of the daemon at `to`:
// same port and host, or the other address a multi-homed host's daemon
// answered the probe from. With `loosely`, a daemon asked at a loopback
// address may also answer from another one (127.0.0.1 for 127.0.1.1).
bool from_daemon(const sockaddr_in& from, const sockaddr_in& to, bool loosely = true)
{
    if (from.sin_family != AF_INET || from.sin_port != to.sin_port)
        return false;
    const std::uint32_t alias = probe_cache_alias(to.sin_addr.s_addr);
    return from.sin_addr.s_addr == to.sin_addr.s_addr ||
           (alias && from.sin_addr.s_addr == alias) ||
           (loosely && is_loopback(from.sin_addr) && is_loopback(to.sin_addr));
}

int generation_of(int fd)
{
    for (int d = 1; d <= daemons; ++d)
        if (talkd[d].fd == fd)
            return d;
    return 0;
}

long next_due();
void run_due();
void daemon_readable(int fd);

void watch_daemons()
{
    for (int d = 1; d <= daemons; ++d)
        if (talkd[d].fd >= 0 && talkd[d].fd < MAX_FDS && !fd_registered(talkd[d].fd))
            add_fd(talkd[d].fd, daemon_readable);
    add_timer(next_due, run_due);
}

// ---- Exchanges ---------------------------------------------------------------

bool same_kind(const exchange& a, const exchange& b)
{
    return a.d == b.d && a.type == b.type && a.to.sin_addr.s_addr == b.to.sin_addr.s_addr;
}

void end_exchange_at(std::list<exchange>::iterator it, int rc);

// A host whose daemon has stopped answering (or that has none) is not
// asked again for a while.
bool known_silent(std::uint32_t host)
{
    const daemon_cache_entry* c = probe_cache_find(host);
    return c && c->types == 0;
}

// Sends (or sends again) the request; a failed send ends the exchange, and
// so does a daemon found silent while the request waited for its turn.
void send_request(std::list<exchange>::iterator it)
{
    exchange& e = *it;
    if (e.sends == 0 && known_silent(e.to.sin_addr.s_addr)) {
        end_exchange_at(it, EXCHANGE_UNSENT);
        return;
    }
    const ssize_t n = sendto(talkd[e.d].fd, e.req, static_cast<std::size_t>(e.req_len), 0,
                             reinterpret_cast<const sockaddr*>(&e.to), sizeof e.to);
    if (n != e.req_len) {
        show_error("sendit: sendto() failed");
        end_exchange_at(it, -1);
        return;
    }
    if (e.sends++ == 0)
        e.first_send = ++send_count;
    e.deadline_ms = monotonic_ms() + timing.sendit_wait_seconds * 1000L;
}

// The next exchange of the same kind as one that has ended goes out.
void send_next_of_kind(const exchange& ended)
{
    for (auto it = exchanges.begin(); it != exchanges.end(); ++it) {
        if (it->sends == 0 && same_kind(*it, ended)) {
            send_request(it);
            return;
        }
    }
}

// The answer record of generation d holds `data`; `answer` follows.
void take_answer(int d, const unsigned char* data, int n)
{
    auto* rec = static_cast<unsigned char*>(talkd[d].answer_rec);
    std::memset(rec, 0, static_cast<std::size_t>(talkd[d].answer_len));
    std::memcpy(rec, data, static_cast<std::size_t>(std::min(n, talkd[d].answer_len)));
    if (d == old_daemon) {
        realign_old_answer(old_answer);
        new_answer_from_old(old_answer, answer);
    }
}

// Ends an exchange: it leaves the table before its callback runs (which
// may start others), and the next one of its kind goes out.
void end_exchange_at(std::list<exchange>::iterator it, int rc)
{
    exchange ended = std::move(*it);
    exchanges.erase(it);
    send_next_of_kind(ended);
    if (ended.done)
        ended.done(rc);
}

// An exchange sent its last request and no answer came.
void give_up(std::list<exchange>::iterator it)
{
    // The daemon answered its probe but not this: it is treated as gone
    // for a while, like a host whose probe nothing answered.
    probe_cache_store(it->to.sin_addr.s_addr, 0, 0, 1u << it->d);
    errno = 0;
    show_error("sendit: no answer from daemon");
    end_exchange_at(it, -1);
}

// The answer of an exchange in flight, if `data` is one; it was read when
// `sent_before` requests had gone out. An exchange with the very daemon
// that sent it comes before one it may answer for from another loopback
// address.
bool answer_exchange(int d, const sockaddr_in& from, const unsigned char* data, int n,
                     unsigned long sent_before)
{
    // The type byte: new answers carry the version first.
    const int type_at = d == new_daemon ? 1 : 0;
    if (n <= type_at)
        return false;
    for (bool loosely : {false, true}) {
        for (auto it = exchanges.begin(); it != exchanges.end(); ++it) {
            if (it->d != d || it->sends == 0 || it->first_send > sent_before ||
                it->type != data[type_at] || !from_daemon(from, it->to, loosely))
                continue;
            take_answer(d, data, n);
            end_exchange_at(it, 0);
            return true;
        }
    }
    return false;
}

// ---- Probes -------------------------------------------------------------------

void end_probe(std::list<probe>::iterator it);

void send_probes(probe& p)
{
    for (int d = 1; d <= daemons; ++d) {
        if ((p.answered | p.refused) & (1u << d))
            continue;
        ssize_t n;
        if (p.sender[d] >= 0) {
            n = send(p.sender[d], p.rec[d], static_cast<std::size_t>(p.len[d]), 0);
            if (n < 0 && errno == ECONNREFUSED) {
                p.refused |= 1u << d;
                continue;
            }
        } else {
            const sockaddr_in to = daemon_addr(p.host, d);
            n = sendto(talkd[d].fd, p.rec[d], static_cast<std::size_t>(p.len[d]), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        if (n != p.len[d])
            show_error(d == new_daemon ? "Warning: cannot write to new talk daemon"
                                       : "Warning: cannot write to old talk daemon");
    }
}

void start_attempt(probe& p)
{
    ++p.attempts;
    p.attempt_end = monotonic_ms() + timing.probe_wait_ms;
    send_probes(p);
}

// After an answer or a refusal: the probe ends once every generation has
// said something; late answers are gathered for timing.probe_gather_ms
// after the first; a host that has refused one generation answers for
// another at once if it runs it, so a silence then is not waited out.
void probe_progress(std::list<probe>::iterator it)
{
    probe& p = *it;
    if (p.settled()) {
        end_probe(it);
        return;
    }
    const long now_ms = monotonic_ms();
    if (p.answered && !p.gather_end)
        p.gather_end = now_ms + timing.probe_gather_ms;
    if (p.refused && !p.answered)
        p.attempt_end = std::min(p.attempt_end, now_ms + timing.probe_gather_ms);
}

long probe_due(const probe& p)
{
    return p.answered ? p.gather_end : p.attempt_end;
}

void probe_overdue(std::list<probe>::iterator it)
{
    probe& p = *it;
    if (p.answered || p.refused || p.attempts >= timing.probe_attempts)
        end_probe(it);
    else
        start_attempt(p);
}

// A datagram on generation d's own socket answers the probe of its host
// when it comes from that host, or from another address of that host.
bool answer_probe(int d, const sockaddr_in& from)
{
    for (auto it = probes.begin(); it != probes.end(); ++it) {
        probe& p = *it;
        if ((p.answered & (1u << d)) || !(p.all & (1u << d)))
            continue;
        const sockaddr_in to = daemon_addr(p.host, d);
        bool ours = from_daemon(from, to);
        if (!ours && from.sin_port == to.sin_port &&
            host_has_address(host_name(p.host), p.host, from.sin_addr.s_addr)) {
            p.alias = from.sin_addr.s_addr;
            ours = true;
        }
        if (ours) {
            p.answered |= 1u << d;
            probe_progress(it);
            return true;
        }
    }
    return false;
}

// What the connected socket of a probe has: an answer or the host's
// refusal.
void sender_readable(int fd)
{
    for (auto it = probes.begin(); it != probes.end(); ++it) {
        for (int d = 1; d <= daemons; ++d) {
            if (it->sender[d] != fd)
                continue;
            unsigned char scratch[ANSWER_MAX];
            const ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n >= 0)
                it->answered |= 1u << d;
            else if (errno == ECONNREFUSED)
                it->refused |= 1u << d;
            else
                return;
            remove_fd(fd);
            probe_progress(it);
            return;
        }
    }
    remove_fd(fd);
}

int connected_sender(std::uint32_t host, int d)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in to = daemon_addr(host, d);
    if (fd >= MAX_FDS || connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        close(fd);
        return -1;
    }
    add_fd(fd, sender_readable);
    return fd;
}

void set_local_ctl(talk_addr* field, int d, std::uint32_t host)
{
    *field = to_talk_addr(talkd[d].local_addr);
    set_local_addr(field, host);
}

// The probes of both generations, built from the master records: a LOOK_UP
// for "murmo" with id 0 and no tty.
void build_probes(probe& p)
{
    talk_request probe_new = request;
    old_talk_request probe_old = old_request;
    set_local_ctl(&probe_new.ctl_addr, new_daemon, p.host);
    set_local_ctl(&probe_old.ctl_addr, old_daemon, p.host);
    probe_new.type = probe_old.type = LOOK_UP;
    probe_new.id = probe_old.id = 0;
    clear_request_tty(probe_new);
    probe_old.r_tty[0] = '\0';
    set_request_name(probe_new.r_user, "murmo");
    set_field(probe_old.r_user, OLD_NAME_SIZE, "murmo", NAME_COPY_MAX);
    set_wire_family(probe_new.addr);
    set_wire_family(probe_old.addr);
    for (int d = 1; d <= daemons; ++d) {
        p.all |= 1u << d;
        const bool is_new = d == new_daemon;
        p.len[d] = is_new ? sizeof probe_new : sizeof probe_old;
        std::memcpy(p.rec[d], is_new ? static_cast<const void*>(&probe_new) : &probe_old,
                    static_cast<std::size_t>(p.len[d]));
        p.sender[d] = connected_sender(p.host, d);
    }
}

void end_probe(std::list<probe>::iterator it)
{
    probe p = std::move(*it);
    probes.erase(it);
    for (int d = 1; d <= daemons; ++d) {
        if (p.sender[d] < 0)
            continue;
        remove_fd(p.sender[d]);
        close(p.sender[d]);
    }
    const unsigned types = p.answered & p.all;
    probe_cache_store(p.host, types, p.alias, p.all, p.refused);
    if (!types && probe_failure_news(p.host) && p.reports) {
        errno = 0;
        show_error(no_daemon_text(p.host));
    }
    for (probe_done& done : p.waiters)
        if (done)
            done(types);
}

// ---- The descriptors and the timer ------------------------------------------

void route(int d, const sockaddr_in& from, const unsigned char* data, int n,
           unsigned long sent_before)
{
    if (answer_exchange(d, from, data, n, sent_before))
        return;
    answer_probe(d, from);   // or a stray: dropped
}

void route_early()
{
    while (!early.empty()) {
        const early_datagram g = early.front();
        early.erase(early.begin());
        route(g.d, g.from, g.data, g.n, g.sent_before);
    }
}

// Reads what waits on generation d's socket: each datagram is routed at
// once, or with `keep`, kept for later.
void read_daemon_socket(int d, bool keep)
{
    const int fd = talkd[d].fd;
    for (int i = 0; i < READS_PER_CALL; ++i) {
        unsigned char data[ANSWER_MAX];
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = recvfrom(fd, data, static_cast<std::size_t>(talkd[d].answer_len),
                                   MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNREFUSED)
                show_error("sendit: recv() failed");
            return;
        }
        if (from_len < sizeof from)
            from = sockaddr_in{};
        if (keep) {
            early_datagram g{d, from, {}, static_cast<int>(n), send_count};
            std::memcpy(g.data, data, static_cast<std::size_t>(n));
            early.push_back(g);
        } else {
            route(d, from, data, static_cast<int>(n), send_count);
        }
    }
}

void daemon_readable(int fd)
{
    const int d = generation_of(fd);
    if (!d) {
        remove_fd(fd);
        return;
    }
    route_early();
    read_daemon_socket(d, false);
}

long next_due()
{
    long first = -1;
    const long now_ms = monotonic_ms();
    auto consider = [&](long due) {
        const long left = due > now_ms ? due - now_ms : 0;
        if (first < 0 || left < first)
            first = left;
    };
    if (!early.empty())
        return 0;
    for (const exchange& e : exchanges)
        if (e.sends > 0)
            consider(e.deadline_ms);
    for (const probe& p : probes)
        consider(probe_due(p));
    return first;
}

template <typename List, typename Due>
typename List::iterator first_due(List& list, Due due)
{
    return std::find_if(list.begin(), list.end(), due);
}

// One overdue exchange or probe at a time: handling one may start or end
// others.
void run_due()
{
    route_early();
    const long now_ms = monotonic_ms();
    for (;;) {
        auto it = first_due(exchanges, [&](const exchange& e) {
            return e.sends > 0 && e.deadline_ms <= now_ms;
        });
        if (it == exchanges.end())
            break;
        if (it->sends < timing.sendit_max_sends)
            send_request(it);
        else
            give_up(it);
    }
    for (;;) {
        auto it = first_due(probes, [&](const probe& p) { return probe_due(p) <= now_ms; });
        if (it == probes.end())
            break;
        probe_overdue(it);
    }
}

// Whatever waits on the daemon socket is taken before a new request goes
// out, and handed on from the loop: an answer left over from an earlier
// exchange is not taken for the new one's.
void drain_daemon_socket(int d)
{
    if (talkd[d].fd >= 0)
        read_daemon_socket(d, true);
}

// Puts the master request into daemon generation d's record, with our
// control address as `host` sees it; false for a generation we lack.
bool stamp_request(std::uint32_t host, int d)
{
    if (d == new_daemon && d != 0) {
        request.version = TALK_VERSION;
        set_local_addr(&request.ctl_addr, host);
    } else if (d == old_daemon && d != 0) {
        old_request_from_new(request, old_request);
        set_local_addr(&old_request.ctl_addr, host);
    } else {
        return false;
    }
    return true;
}

}  // namespace

void sendit(std::uint32_t host, int d, exchange_done done)
{
    if (!stamp_request(host, d)) {
        errno = 0;
        format_errstr("Unkown daemon type: %d", d);
        show_error(errstr);
        if (done)
            done(-1);
        return;
    }
    watch_daemons();
    drain_daemon_socket(d);
    exchange e{};
    e.d = d;
    e.to = daemon_addr(host, d);
    e.type = request.type;
    e.req_len = talkd[d].request_len;
    std::memcpy(e.req, talkd[d].request_rec, static_cast<std::size_t>(e.req_len));
    e.done = std::move(done);
    const bool busy = std::any_of(exchanges.begin(), exchanges.end(),
                                  [&](const exchange& x) { return same_kind(x, e); });
    exchanges.push_back(std::move(e));
    if (!busy)
        send_request(std::prev(exchanges.end()));
}

void send_once(std::uint32_t host, int d)
{
    if (!stamp_request(host, d))
        return;
    const sockaddr_in to = daemon_addr(host, d);
    sendto(talkd[d].fd, talkd[d].request_rec, static_cast<std::size_t>(talkd[d].request_len), 0,
           reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void find_daemon(std::uint32_t host, probe_done done)
{
    if (daemon_cache_entry* c = probe_cache_find(host)) {
        if (done)
            done(c->types);
        return;
    }
    if (!daemons) {
        if (done)
            done(0);
        return;
    }
    for (probe& p : probes) {
        if (p.host == host) {
            p.waiters.push_back(std::move(done));
            return;
        }
    }
    watch_daemons();
    probes.emplace_back();
    probe& p = probes.back();
    p.host = host;
    p.reports = probe_reports;
    p.waiters.push_back(std::move(done));
    build_probes(p);
    start_attempt(p);
    probe_progress(std::prev(probes.end()));
}

void gather_answers(int limit_ms)
{
    const long end = monotonic_ms() + limit_ms;
    route_early();
    for (;;) {
        const bool awaited = std::any_of(exchanges.begin(), exchanges.end(),
                                         [](const exchange& e) { return e.sends > 0; });
        const long left = end - monotonic_ms();
        if (!awaited || left <= 0)
            return;
        pollfd p[MAX_DAEMONS];
        int n = 0;
        for (int d = 1; d <= daemons; ++d)
            p[n++] = pollfd{talkd[d].fd, POLLIN, 0};
        if (poll(p, static_cast<nfds_t>(n), static_cast<int>(left)) <= 0)
            return;   // nothing in time, or a signal: the loop sees to it
        for (int i = 0; i < n; ++i)
            if (p[i].revents & (POLLIN | POLLERR))
                daemon_readable(p[i].fd);
    }
}

int dgram_in_flight()
{
    return static_cast<int>(exchanges.size() + probes.size());
}

void reset_dgram_exchanges()
{
    exchanges.clear();
    early.clear();
    send_count = 0;
    for (probe& p : probes)
        for (int d = 1; d <= MAX_DAEMONS; ++d)
            if (p.sender[d] >= 0)
                close(p.sender[d]);
    probes.clear();
}
