// The steps of a call after its record is made: look for the callee's
// invitation and connect to it, or leave our own and ring. Every step ends
// in a callback (a daemon's answer, a background connect) that runs the
// next one, so that any number of calls go on at once beside the
// conversation.
#include "client/peer/call_steps.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "client/core/dispatch.h"
#include "client/core/ending.h"
#include "client/core/error.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/daemon_client/first_exchange.h"
#include "client/daemon_client/probe_cache.h"
#include "client/daemon_client/stream.h"
#include "client/peer/call_status.h"
#include "client/peer/invite.h"
#include "client/peer/peer_stream.h"
#include "client/screen/window.h"

namespace {

// Rounds of deleting a stale invitation and looking up again before giving
// up on a daemon that keeps it.
constexpr int STALE_ROUNDS = 4;
// The same, when connecting to a party that calls us too.
constexpr int STALE_ROUNDS_INSTEAD = 3;

using step_next = void (*)(user_record* user, int rc);

// The waiting record of call `id` whose run `run` is still under way.
user_record* call_of(std::uint32_t id, unsigned run)
{
    for (user_record* u = wait_list; u; u = u->next)
        if (u->user_id == id)
            return u->call.run == run && u->call.deadline_ms ? u : nullptr;
    return nullptr;
}

long next_deadline()
{
    long first = -1;
    const long now_ms = monotonic_ms();
    for (const user_record* u = wait_list; u; u = u->next) {
        if (!u->call.deadline_ms)
            continue;
        const long left = u->call.deadline_ms > now_ms ? u->call.deadline_ms - now_ms : 0;
        if (first < 0 || left < first)
            first = left;
    }
    return first;
}

void blocked_failed(user_record* user);

// A run past its deadline: the lower side of a crossed call that waited in
// vain connects itself; a call that could not connect to the party (nor
// the party to us) says TCP seems blocked; any other is given up like a
// failed ring.
void run_overdue(user_record* u)
{
    const std::uint8_t step = u->call.step;
    end_call_run(u);
    if (step == CALL_STEP_AWAIT_CROSSED) {
        connect_instead(u, false);
    } else if (step == CALL_STEP_AWAIT_BLOCKED || step == CALL_STEP_CONNECT) {
        blocked_failed(u);
    } else {
        u->call.ring_answer = -1;
        ring_failed(u, -1);
    }
}

void expire_overdue()
{
    const long now_ms = monotonic_ms();
    for (user_record* u = wait_list; u; u = u->next) {
        if (!u->call.deadline_ms || u->call.deadline_ms > now_ms)
            continue;
        run_overdue(u);
        return expire_overdue();   // the list has changed
    }
}

void begin_run(user_record* user, long limit_ms = timing.call_limit_seconds * 1000L)
{
    ++user->call.run;
    user->call.deadline_ms = monotonic_ms() + limit_ms;
    user->call.round = 0;
    user->call.ring_answer = -1;
    add_timer(next_deadline, expire_overdue);
}

// A run that only waits, for the party to connect to our listening
// socket, until `limit_ms` has passed.
void await_party(user_record* user, std::uint8_t step, long limit_ms)
{
    begin_run(user, limit_ms);
    user->call.step = step;
}

// "cannot connect to hosta port 40123 (TCP)" for the party's invitation.
std::string blocked_text(const user_record* user)
{
    char text[128];
    std::snprintf(text, sizeof text, "cannot connect to %s port %u (TCP)",
                  host_name(user->call.invitation.sin_addr.s_addr),
                  unsigned{ntohs(user->call.invitation.sin_port)});
    return text;
}

// Neither side has connected to the other's invitation in the call's time.
void blocked_failed(user_record* user)
{
    drop_failed_call(user, (blocked_text(user) + ": a firewall may block it").c_str());
}

// Sends request `kind` for the call; `next` takes the answer, unless the
// call or its run has ended meanwhile.
void ask_daemon(user_record* user, std::uint8_t step, int kind, step_next next)
{
    user->call.step = step;
    const std::uint32_t id = user->user_id;
    const unsigned run = user->call.run;
    send_dgram(user, kind, [id, run, next](int rc) {
        if (user_record* u = call_of(id, run))
            next(u, rc);
    });
}

// The callee's host or ours has no talk daemon: nothing can come of the
// call.
void no_daemon(user_record* user)
{
    const std::uint32_t host =
        known_without_daemon(me->host_addr) ? me->host_addr : user->host_addr;
    no_daemon_text(host);
    end_call_run(user);
    call_line(errstr);
    note_call_failed(errstr);
    free_user(user);
}

// Starts a connect to the invitation in the last LOOK_UP's answer.
int connect_to_invitation(user_record* user, connect_done done)
{
    user->call.step = CALL_STEP_CONNECT;
    user->call.invitation = to_sockaddr(answer.addr);
    return connect_to(user, done, user->user_id, static_cast<int>(user->call.run));
}

// A stream to the callee exists: the first exchange begins.
void stream_started(user_record* user)
{
    end_call_run(user);
    user->call.last_ring = std::time(nullptr);
    user->call.via_invitation = true;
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

// ---- Ringing -------------------------------------------------------------------

void ring_from(user_record* user);

// After the ring, a party that is to connect to us is given the time to:
// the call's time when we cannot connect to it, a short while when we
// would connect ourselves.
void ring_done(user_record* user, int r)
{
    const bool then_connect = user->call.connect_after_ring;
    end_call_run(user);
    if (r != 0 && user->call.drop_on_failure)
        ring_failed(user, r);
    else if (user->call.unreachable)
        await_party(user, CALL_STEP_AWAIT_BLOCKED, timing.call_limit_seconds * 1000L);
    else if (then_connect)
        await_party(user, CALL_STEP_AWAIT_CROSSED, timing.crossed_wait_ms);
}

void announced(user_record* user, int rc)
{
    if (rc == SUCCESS) {
        ring_done(user, 0);
        return;
    }
    if (rc == PERMISSION_DENIED) {
        ring_done(user, 1);
        return;
    }
    user->call.ring_answer = rc;
    ring_done(user, -1);
}

void announce(user_record* user)
{
    errno = 0;
    ask_daemon(user, CALL_STEP_ANNOUNCE, ANNOUNCE, announced);
}

void auto_deleted(user_record* user, int)
{
    ++user->call.round;
    ring_from(user);
}

void delete_auto(user_record* user)
{
    ask_daemon(user, CALL_STEP_DELETE_AUTO, DELETE_AUTO, auto_deleted);
}

// A background connect to the callee's auto-invite port has ended.
void notice_connected(int result, std::uint32_t id, int run)
{
    user_record* user = call_of(id, static_cast<unsigned>(run));
    if (result >= 0) {
        send_notice(result);
        if (user)
            ring_done(user, 0);
        return;
    }
    if (!user)
        return;
    if (result == -2)
        delete_auto(user);
    else
        announce(user);
}

void auto_looked_up(user_record* user, int rc)
{
    if (rc != SUCCESS) {
        if (rc == -1)
            ring_done(user, -1);
        else
            announce(user);
        return;
    }
    user->call.step = CALL_STEP_NOTICE;
    const int fd = connect_to(nullptr, notice_connected, user->user_id,
                              static_cast<int>(user->call.run));
    if (fd >= 0) {
        send_notice(fd);
        ring_done(user, 0);
    } else if (fd == -3) {
        announce(user);
    } else if (fd == -2) {
        delete_auto(user);
    } else if (fd != CONNECT_PENDING) {
        ring_done(user, -1);
    }
}

// Is there an auto-invitation from the callee? Connect to it and leave a
// notice; else announce.
void ring_from(user_record* user)
{
    if (user->call.round >= STALE_ROUNDS) {
        announce(user);
        return;
    }
    errno = 0;
    ask_daemon(user, CALL_STEP_LOOK_UP_AUTO, LOOK_UP_AUTO, auto_looked_up);
}

// ---- Looking up and leaving invitations ---------------------------------------

void look_up(user_record* user);

void invitation_left(user_record* user, int)
{
    user->call.last_ring = std::time(nullptr);
    add_fd(user->fd, contact_user);
    if (!user->call.announce && !user->call.unreachable) {
        end_call_run(user);
        return;
    }
    user->call.round = 0;
    user->call.drop_on_failure = true;
    ring_from(user);
}

void leave_invitation(user_record* user)
{
    set_call_phase(user, user->call.announce ? CALL_RINGING : CALL_WAITING);
    if (newsock(user) != 0) {
        end_call_run(user);
        free_user(user);
        return;
    }
    ask_daemon(user, CALL_STEP_LEAVE, LEAVE_INVITE, invitation_left);
}

void stale_deleted(user_record* user, int)
{
    ++user->call.round;
    look_up(user);
}

void delete_stale(user_record* user)
{
    ask_daemon(user, CALL_STEP_DELETE, DELETE, stale_deleted);
}

// Our connect to the party's invitation failed (no answer, unreachable, or
// refused however often the stale invitation was deleted): TCP seems
// blocked that way. The party is rung, from our own invitation, so that
// it connects the other way, and given the call's time to.
void cannot_connect(user_record* user)
{
    user->call.unreachable = true;
    const std::string line = blocked_text(user) + "; asking " + user->user_name + " to connect";
    call_line(line.c_str());
    if (!is_listening(user->fd)) {
        leave_invitation(user);
        return;
    }
    user->call.round = 0;
    user->call.drop_on_failure = false;
    ring_from(user);
}

// A background connect to the callee's invitation has ended.
void invitation_connected(int result, std::uint32_t id, int run)
{
    user_record* user = call_of(id, static_cast<unsigned>(run));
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
    if (result == -2)
        delete_stale(user);
    else
        cannot_connect(user);
}

void looked_up(user_record* user, int rc)
{
    if (rc == -1) {
        no_daemon(user);
        return;
    }
    if (rc != SUCCESS) {
        leave_invitation(user);
        return;
    }
    const int fd = connect_to_invitation(user, invitation_connected);
    if (fd >= 0)
        stream_started(user);
    else if (fd == -3)
        leave_invitation(user);
    else if (fd == -2)
        delete_stale(user);
    else if (fd != CONNECT_PENDING)
        cannot_connect(user);
}

void look_up(user_record* user)
{
    if (user->call.round >= STALE_ROUNDS) {
        cannot_connect(user);
        return;
    }
    ask_daemon(user, CALL_STEP_LOOK_UP, LOOK_UP, looked_up);
}

// ---- Connecting instead of waiting ---------------------------------------------

void instead_looked_up(user_record* party, int rc);

// The listening socket gives way to the stream to the party's invitation.
void switch_to_stream(user_record* party, int listener, const sockaddr_in& advertised)
{
    // Our own invitation is no longer needed.
    const sockaddr_in used = party->sock_addr;
    party->sock_addr = advertised;
    send_dgram(party, WITHDRAW_INVITE);
    party->sock_addr = used;
    remove_fd(listener);
    if (listener < MAX_FDS && fd_to_user[listener] == party)
        fd_to_user[listener] = nullptr;
    close(listener);
    end_call_run(party);
    party->call.last_ring = std::time(nullptr);
    add_fd(party->fd, connect_user);
    send_edit_chars(party);
}

// No invitation of the party to connect to: ring it when asked to.
void instead_failed(user_record* party)
{
    end_call_run(party);
    if (party->call.announce)
        ring_user(party, false);
}

void instead_deleted(user_record* party, int)
{
    if (++party->call.round >= STALE_ROUNDS_INSTEAD) {
        cannot_connect(party);
        return;
    }
    ask_daemon(party, CALL_STEP_LOOK_UP, LOOK_UP, instead_looked_up);
}

void instead_connected(int result, std::uint32_t id, int run)
{
    user_record* party = call_of(id, static_cast<unsigned>(run));
    if (!party) {
        if (result >= 0)
            close(result);
        return;
    }
    if (result == -2) {
        ask_daemon(party, CALL_STEP_DELETE, DELETE, instead_deleted);
        return;
    }
    if (result < 0) {
        cannot_connect(party);
        return;
    }
    const int listener = party->fd;
    const sockaddr_in advertised = party->sock_addr;
    if (adopt_stream(party, result) < 0) {
        party->fd = listener;
        instead_failed(party);
        return;
    }
    switch_to_stream(party, listener, advertised);
}

void instead_looked_up(user_record* party, int rc)
{
    if (rc != SUCCESS) {
        instead_failed(party);
        return;
    }
    const int listener = party->fd;
    const sockaddr_in advertised = party->sock_addr;
    const int fd = connect_to_invitation(party, instead_connected);
    if (fd >= 0)
        switch_to_stream(party, listener, advertised);
    else if (fd == -2)
        ask_daemon(party, CALL_STEP_DELETE, DELETE, instead_deleted);
    else if (fd != CONNECT_PENDING)
        cannot_connect(party);
}

}  // namespace

void start_call(user_record* user, int announce)
{
    begin_run(user);
    user->call.unreachable = false;
    user->call.announce = announce;
    user->call.drop_on_failure = true;
    look_up(user);
}

void ring_user(user_record* user, bool drop_on_failure)
{
    if (call_under_way(user))
        return;
    begin_run(user);
    user->call.drop_on_failure = drop_on_failure;
    ring_from(user);
}

void ring_then_connect(user_record* party)
{
    if (call_under_way(party))
        return;
    party->call.connect_after_ring = true;
    ring_user(party, false);
}

void renew_invitation(user_record* user, void (*then)(user_record* user))
{
    begin_run(user);
    user->call.step = CALL_STEP_RENEW;
    const std::uint32_t id = user->user_id;
    const unsigned run = user->call.run;
    send_dgram(user, LEAVE_INVITE, [id, run, then](int) {
        user_record* u = call_of(id, run);
        if (!u)
            return;
        u->call.last_ring = std::time(nullptr);
        end_call_run(u);
        then(u);
    });
}

void connect_instead(user_record* party, bool ring)
{
    if (call_under_way(party))
        return;
    begin_run(party);
    party->call.announce = ring;
    ask_daemon(party, CALL_STEP_LOOK_UP, LOOK_UP, instead_looked_up);
}

void fall_back_to_ringing(user_record* user)
{
    const int fd = user->fd;
    remove_fd(fd);
    end_exchange(fd);
    if (fd_to_user[fd] == user)
        fd_to_user[fd] = nullptr;
    close(fd);
    user->fd = 0;
    user->peer_addr = sockaddr_in{};
    user->call.via_invitation = false;
    format_errstr("%s did not take the connection; ringing instead", user->full_name);
    note_call_line(errstr);
    begin_run(user);
    leave_invitation(user);
}

bool call_under_way(const user_record* user)
{
    return user->call.deadline_ms != 0;
}

void end_call_run(user_record* user)
{
    ++user->call.run;
    user->call.deadline_ms = 0;
    user->call.step = CALL_STEP_NONE;
    user->call.connect_after_ring = false;
}
