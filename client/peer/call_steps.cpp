// The steps of a call after its record is made: look for the callee's
// invitation and connect to it, or leave our own and ring; connects that
// take time go on in the background and continue here when they end.
#include "client/peer/call_steps.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "client/core/ending.h"
#include "client/core/error.h"
#include "client/core/dispatch.h"
#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/daemon_client/probe_cache.h"
#include "client/daemon_client/stream.h"
#include "client/daemon_client/first_exchange.h"
#include "client/peer/call_status.h"
#include "client/peer/invite.h"
#include "client/peer/peer_stream.h"
#include "client/screen/window.h"

int ring_answer = -1;

void reset_call_steps()
{
    ring_answer = -1;
}

namespace {

// Rounds of deleting a stale invitation and looking up again before giving
// up on a daemon that keeps it.
constexpr int STALE_ROUNDS = 4;

user_record* waiting_user(std::uint32_t id)
{
    for (user_record* u = wait_list; u; u = u->next)
        if (u->user_id == id)
            return u;
    return nullptr;
}

// The callee's host or ours has no talk daemon: nothing can come of the
// call.
void no_daemon(user_record* user)
{
    const std::uint32_t host =
        known_without_daemon(me->host_addr) ? me->host_addr : user->host_addr;
    format_errstr("No talk daemon on %s", host_name(host));
    call_line(errstr);
    note_call_failed();
    free_user(user);
}

// A stream to the callee exists: the first exchange begins.
void stream_started(user_record* user)
{
    user->last_ring = std::time(nullptr);
    set_call_phase(user, CALL_CONNECTING);
    start_exchange(user->fd, exchange_timed_out);
    add_fd(user->fd, connect_user);
    send_edit_chars(user);
}

void send_notice(int fd)
{
    unsigned char notice[V2_PKT_SIZE];
    fill_v2_packet(notice, V2_AUTO, me->user_name, me->host_str);
    send(fd, notice, sizeof notice, MSG_NOSIGNAL);
    close(fd);
}

int announce_user(user_record* user)
{
    errno = 0;
    const int rc = send_dgram(user, ANNOUNCE);
    if (rc == SUCCESS)
        return 0;
    if (rc == PERMISSION_DENIED)
        return 1;
    ring_answer = rc;
    return -1;
}

void leave_invitation(user_record* user, int announce)
{
    set_call_phase(user, announce ? CALL_RINGING : CALL_WAITING);
    if (newsock(user) != 0) {
        free_user(user);
        return;
    }
    send_dgram(user, LEAVE_INVITE);
    user->last_ring = std::time(nullptr);
    add_fd(user->fd, contact_user);
    if (announce) {
        int r = ring_user(user);
        if (r != 0)
            ring_failed(user, r);
    }
}

// A background connect to the callee's invitation has ended.
void invitation_connected(int result, std::uint32_t id, int arg)
{
    const int announce = arg & 1;
    const int round = arg >> 1;
    user_record* user = waiting_user(id);
    if (!user) {
        if (result >= 0)
            close(result);
        return;
    }
    if (result >= 0) {
        if (adopt_stream(user, result) >= 0)
            stream_started(user);
        else
            free_user(user);
        return;
    }
    if (result == -2) {
        send_dgram(user, DELETE);
        look_up_invitation(user, announce, round + 1);
        return;
    }
    format_errstr("%s's invitation cannot be reached", user->full_name);
    call_line(errstr);
    leave_invitation(user, announce);
}


// A background connect to the callee's auto-invite port has ended.
void notice_connected(int result, std::uint32_t id, int round)
{
    if (result >= 0) {
        send_notice(result);
        return;
    }
    user_record* user = waiting_user(id);
    if (!user)
        return;
    int r;
    if (result == -2) {
        send_dgram(user, DELETE_AUTO);
        r = ring_from(user, round + 1);
    } else {
        r = announce_user(user);
    }
    if (r != 0)
        ring_failed(user, r);
}

}  // namespace

// Looks for an invitation that the callee has left for us and connects to
// it; otherwise leaves our own.
void look_up_invitation(user_record* user, int announce, int round)
{
    int rc = SUCCESS;
    for (;; ++round) {
        if (round >= STALE_ROUNDS) {
            format_errstr("Stale invitations of %s are not deleted; calling anew", user->full_name);
            call_line(errstr);
            break;
        }
        rc = send_dgram(user, LOOK_UP);
        if (rc != SUCCESS)
            break;
        int fd = connect_to(user, invitation_connected, user->user_id, (round << 1) | announce);
        if (fd >= 0) {
            stream_started(user);
            return;
        }
        if (fd == CONNECT_PENDING)
            return;
        if (fd == -3)
            break;
        if (fd == -2) {
            send_dgram(user, DELETE);
            continue;
        }
        free_user(user);
        return;
    }
    if (rc == -1) {
        no_daemon(user);
        return;
    }
    leave_invitation(user, announce);
}

int ring_from(user_record* user, int round)
{
    int rc = SUCCESS;
    for (; round < STALE_ROUNDS; ++round) {
        errno = 0;
        rc = send_dgram(user, LOOK_UP_AUTO);
        if (rc != SUCCESS)
            break;
        int fd = connect_to(nullptr, notice_connected, user->user_id, round);
        if (fd >= 0) {
            send_notice(fd);
            return 0;
        }
        if (fd == CONNECT_PENDING)
            return 0;
        if (fd == -3)
            break;
        if (fd == -2) {
            send_dgram(user, DELETE_AUTO);
            continue;
        }
        return -1;
    }
    if (rc == -1)
        return -1;
    return announce_user(user);
}
