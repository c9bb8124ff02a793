/*
 * Runs auto-invite notices as non-blocking TCP connects kept in `pending`. start_notice opens and
 * starts each one. The caller's select loop adds notice_fds to its write set, waits at most
 * notice_wait, then calls serve_notices, which writes the notice on a writable socket or gives up
 * at the deadline. Each notice that serve_notices handles, or that fails in start_notice after
 * being queued, ends in finish, which closes the socket and reports to its callback.
 */
#include "daemon/ring_murmo.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>

#include "common/auto_notice.h"
#include "daemon/daemon.h"
#include "daemon/seams.h"
#include "daemon/socket_owner.h"

namespace {

struct notice {
    int fd;
    std::int64_t deadline;   // monotonic milliseconds (seams.now())
    talk_request call;
    std::string machine;
    notice_done_fn done;
};

std::list<notice> pending;

void finish(std::list<notice>::iterator n, bool delivered, const char* why)
{
    // Copied and erased before the callback runs, so the callback may start new notices without
    // meeting this one in `pending`.
    notice done = *n;
    pending.erase(n);
    close(done.fd);
    done.done(done.call, done.machine, delivered, why);
}

// The connection is up (or failed): write the notice, or say why not.
void deliver(std::list<notice>::iterator n)
{
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR gives the outcome of the non-blocking connect. A failed getsockopt counts its own
    // errno as the failure.
    if (getsockopt(n->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    if (err != 0) {
        finish(n, false, std::strerror(err));
        return;
    }
    unsigned char pkt[AUTO_NOTICE_SIZE];
    std::string name = safe_text(n->call.l_user, NAME_SIZE);
    std::string host = safe_text(n->machine.c_str(), n->machine.size());
    fill_auto_notice(pkt, name.c_str(), host.c_str());
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. MSG_DONTWAIT makes a short or refused
    // write end the notice instead of blocking.
    ssize_t sent = send(n->fd, pkt, sizeof pkt, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent == static_cast<ssize_t>(sizeof pkt))
        finish(n, true, "");
    else
        finish(n, false, sent < 0 ? std::strerror(errno) : "notice cut short");
}

}  // namespace

void start_notice(const sockaddr_in& port, const talk_request& call, const std::string& machine,
                  notice_done_fn done)
{
    // The port may have changed hands since it was advertised.
    const char* why = "";
    if (!port_of_user(port.sin_addr.s_addr, port.sin_port, call.r_user, &why)) {
        done(call, machine, false, why);
        return;
    }
    if (static_cast<int>(pending.size()) >= NOTICE_PENDING_MAX) {
        done(call, machine, false, "too many notices under way");
        return;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A descriptor at or above FD_SETSIZE could not go into notice_fds' fd_set, so it is refused.
    if (fd < 0 || fd >= FD_SETSIZE) {
        const char* why = fd < 0 ? std::strerror(errno) : "descriptor out of range";
        if (fd >= 0)
            close(fd);
        done(call, machine, false, why);
        return;
    }
    const std::int64_t deadline = seams.now().ms + NOTICE_TIME_LIMIT_MS;
    pending.push_back({fd, deadline, call, machine, done});
    // Queued before connecting so that finish can remove it by iterator when connect fails at
    // once.
    if (seams.connect_notice(fd, reinterpret_cast<const sockaddr*>(&port), sizeof port) != 0
        && errno != EINPROGRESS)
        finish(std::prev(pending.end()), false, std::strerror(errno));
    // Connected at once or under way: the loop sees it writable.
}

int notice_fds(fd_set* writable)
{
    int top = -1;
    for (const notice& n : pending) {
        FD_SET(n.fd, writable);
        top = n.fd > top ? n.fd : top;
    }
    return top;
}

timeval* notice_wait(timeval* tv)
{
    if (pending.empty())
        return nullptr;
    std::int64_t first = pending.front().deadline;
    for (const notice& n : pending)
        first = n.deadline < first ? n.deadline : first;
    const std::int64_t left = first - seams.now().ms;
    // A deadline already past gives a zero wait, so select returns at once and serve_notices can
    // give up on it.
    const std::int64_t ms = left > 0 ? left : 0;
    tv->tv_sec = static_cast<time_t>(ms / 1000);
    tv->tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
    return tv;
}

void serve_notices(const fd_set* writable)
{
    const std::int64_t now = seams.now().ms;
    for (auto n = pending.begin(); n != pending.end();) {
        // Taken first because deliver and finish erase `n`.
        auto next = std::next(n);
        // A null set only checks deadlines.
        if (writable && FD_ISSET(n->fd, writable))
            deliver(n);
        else if (n->deadline <= now)
            finish(n, false, "no answer within a second");
        n = next;
    }
}

int notices_pending()
{
    return static_cast<int>(pending.size());
}
