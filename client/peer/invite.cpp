// Inviting and ringing a party, and the first exchange on a new stream:
// edit characters, then the handshake record between peers of our kind.
#include "client/peer/invite.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/memory.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/daemon_client/stream.h"
#include "client/core/ending.h"
#include "client/peer/call_errors.h"
#include "client/peer/party.h"
#include "client/peer/questions.h"
#include "client/peer/call_steps.h"
#include "client/peer/call_status.h"
#include "client/peer/callee_check.h"
#include "client/daemon_client/first_exchange.h"
#include "client/peer/peer_queue.h"
#include "client/peer/peer_requests.h"
#include "client/peer/peer_stream.h"
#include "client/peer/secure_stream.h"
#include "client/peer/stream_crypto.h"
#include "client/screen/overlay.h"
#include "client/screen/region.h"
#include "client/screen/window.h"

std::time_t last_auto;
static bool renewing_auto;   // a renewal of the auto-invitation is under way

void reset_invite()
{
    last_auto = 0;
    renewing_auto = false;
}

namespace {

user_record* user_of(int fd)
{
    return (fd >= 0 && fd < MAX_FDS) ? fd_to_user[fd] : nullptr;
}

// A report without a system cause.
void report(const char* text)
{
    errno = 0;
    show_error(text);
}

}  // namespace

void send_edit_chars(user_record* user)
{
    const edit_chars edit{me->stream.edit_rub, me->stream.edit_kill, me->stream.edit_word};
    peer_write(user, &edit, sizeof edit);
}

// A stream that did not finish its first exchange in time goes, with a
// line in the local window.
void exchange_timed_out(int fd)
{
    user_record* user = user_of(fd);
    if (!user) {
        remove_fd(fd);
        close(fd);
        return;
    }
    format_errstr("%s did not complete the connection", user->full_name);
    note_call_line(errstr);
    free_user(user);
    show_call_status();
}

// Reports why ringing failed, withdraws our invitation and drops the user.
void ring_failed(user_record* user, int r)
{
    drop_failed_call(user, ring_failure_text(user, r > 0 ? PERMISSION_DENIED
                                                         : user->call.ring_answer));
}

void drop_failed_call(user_record* user, const char* text)
{
    const std::string why = text;
    send_dgram(user, WITHDRAW_INVITE);
    note_call_failed(why.c_str());
    note_call_line(why.c_str());
    report(why.c_str());
    free_user(user);
    show_call_status();
}

void split_name(char* name, char** user, char** host, char** tty)
{
    *user = name;
    *host = nullptr;
    *tty = nullptr;
    for (char* p = name; *p; p++) {
        if (*p == '@') {
            *p = '\0';
            *host = p + 1;
        } else if (*p == '#') {
            *p = '\0';
            *tty = p + 1;
        }
    }
}

namespace {

// The waiting record of call `id` whose host is still being looked up.
user_record* call_awaiting_host(std::uint32_t id)
{
    for (user_record* u = wait_list; u; u = u->next)
        if (u->user_id == id)
            return u->host_pending ? u : nullptr;
    return nullptr;
}

// The call's host has been looked up: its steps begin, unless the host
// is unknown or the party turns out to be present already.
void host_looked_up(std::uint32_t id, std::uint32_t addr, int announce, call_origin origin)
{
    user_record* user = call_awaiting_host(id);
    if (!user)
        return;
    // The record leaves the message before the report, which then stays.
    const std::string name = user->user_name, host = user->host_str;
    if (addr == ANY_ADDR) {
        free_user(user);
        format_errstr("new_user: bad host: '%s'", host.c_str());
        report(errstr);
        note_call_failed();
        return;
    }
    if (party_present(name.c_str(), addr)) {
        free_user(user);
        meet_present_party(name.c_str(), addr, origin, announce);
        return;
    }
    user->host_addr = addr;
    user->host_pending = false;
    set_call_phase(user, CALL_LOOKING);
    start_call(user, announce);
}

}  // namespace

void invite(const char* name, int announce, call_origin origin)
{
    char* copy = str_copy(name);
    char *user_part, *host_part, *tty_part;
    split_name(copy, &user_part, &host_part, &tty_part);
    std::uint32_t addr = me->host_addr;
    const bool at_hand = !host_part || !*host_part || host_addr_at_hand(host_part, &addr);
    if (at_hand && addr != ANY_ADDR && party_present(user_part, addr)) {
        meet_present_party(user_part, addr, origin, announce);
        std::free(copy);
        return;
    }
    user_record* user = new_user(user_part, host_part, tty_part);
    std::free(copy);
    if (!user) {
        note_call_failed();
        return;
    }
    push_wait_list(user);
    user_winch = 1;
    user->call.last_ring = std::time(nullptr);
    if (user->host_pending) {
        // The call shows on screen while the name servers are asked; the
        // conversation goes on meanwhile.
        set_call_phase(user, CALL_RESOLVING);
        const std::uint32_t id = user->user_id;
        with_host_addr(user->host_str, [id, announce, origin](std::uint32_t found) {
            host_looked_up(id, found, announce, origin);
        });
        return;
    }
    // The call shows on screen before the daemons are asked, which can
    // take long with a host that answers nothing.
    set_call_phase(user, CALL_LOOKING);
    start_call(user, announce);
}

namespace {

// The auto-invitation is renewed every timing.ring_interval; a renewal
// that fails closes the port.
void renew_auto()
{
    if (renewing_auto)
        return;
    renewing_auto = true;
    send_auto(LEAVE_INVITE, [](int rc) {
        renewing_auto = false;
        if (rc != 0) {
            errno = 0;
            show_error("house_clean: send_auto() failed");
            kill_auto();
        }
    });
}

// Our invitation is renewed: ring again, or ask first.
void rering(user_record* user)
{
    // A callee a peer asked for is rung again only while that peer stays.
    if (!asker_present(user))
        return;
    // The question waits until nothing else is open; it goes away by
    // itself if the callee answers meanwhile.
    if (!(def_flags & FLAG_RING)) {
        defer_rering(user);
        return;
    }
    ring_again(user);
}

}  // namespace

void house_clean()
{
    const std::time_t now_s = std::time(nullptr);
    if (now_s - last_auto >= timing.ring_interval) {
        last_auto = now_s;
        renew_auto();
    }

    user_record* next;
    for (user_record* user = wait_list; user; user = next) {
        next = user->next;
        if (now_s - user->call.last_ring < timing.ring_interval)
            continue;
        // Only a listening record has an invitation to renew: one still
        // connecting, in its first exchange or in the steps of its call is
        // left alone.
        if (user->fd <= 0 || in_exchange(user->fd) || call_under_way(user))
            continue;
        renew_invitation(user, rering);
    }
    // An idle client wakes for house-keeping only: daemons that answer at
    // once are answered here.
    gather_answers(timing.house_answers_ms);
}

void ring_again(user_record* user)
{
    ring_user(user, true);
}

void contact_user(int fd)
{
    user_record* user = user_of(fd);
    if (!user) {
        remove_fd(fd);
        report("contact_user: unknown contact");
        return;
    }
    // The accepted end is not our invitation: sock_addr keeps the listening
    // address that renewals advertise.
    sockaddr_in from{};
    socklen_t len = sizeof from;
    int conn = accept(fd, reinterpret_cast<sockaddr*>(&from), &len);
    if (conn >= MAX_FDS) {
        close(conn);
        conn = -1;
        errno = EMFILE;
    }
    if (conn < 0) {
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
            return;
        const int err = errno;
        remove_fd(fd);
        free_user(user);
        errno = err;
        show_error("connect_user: accept() failed");
        return;
    }
    check_callee(user, conn, from);
}

void take_callee(user_record* user, int conn)
{
    const int fd = user->fd;
    remove_fd(fd);
    end_call_run(user);
    send_dgram(user, WITHDRAW_INVITE);
    close(fd);
    fd_to_user[fd] = nullptr;
    set_interactive(conn);
    user->fd = conn;
    fd_to_user[conn] = user;
    start_exchange(conn, exchange_timed_out);
    add_fd(conn, connect_user);
    send_edit_chars(user);
    set_call_phase(user, CALL_CONNECTING);
}

// The next record of a stream's first exchange: its bytes once all `size`
// have come, with the stream's user in `*who`; nullptr while they are still
// coming, or when the stream is gone (its user freed, `bad` reported unless
// the other end dropped it for its twin).
static const unsigned char* exchange_record(int fd, std::size_t size, const char* unknown,
                                            const char* bad, user_record** who)
{
    user_record* user = user_of(fd);
    if (!user) {
        remove_fd(fd);
        report(unknown);
        return nullptr;
    }
    const unsigned char* gathered;
    const int got = gather_record(fd, size, &gathered, exchange_timed_out);
    if (got == 0)
        return nullptr;
    if (got < 0) {
        const int err = errno;
        const bool twin = has_twin_stream(user);
        // Our stream to the callee's invitation, turned away before the
        // callee said a word: its side will not take it, so we ring.
        if (!twin && user->call.via_invitation && size == sizeof(edit_chars)) {
            fall_back_to_ringing(user);
            return nullptr;
        }
        free_user(user);
        if (!twin) {
            errno = err;
            show_error(bad);
        }
        return nullptr;
    }
    *who = user;
    return gathered;
}

void connect_user(int fd)
{
    user_record* user = nullptr;
    const unsigned char* gathered = exchange_record(
        fd, sizeof(edit_chars), "connect_user: unknown contact", "connect_user: bad read", &user);
    if (!gathered)
        return;
    edit_chars edit;
    std::memcpy(&edit, gathered, sizeof edit);
    user->stream.edit_rub = edit.rub;
    user->stream.edit_kill = edit.kill;
    user->stream.edit_word = edit.word;
    if (!keep_one_stream(user))
        return;
    if (open_term(user, user->full_name) < 0) {
        free_user(user);
        report("connect_user: open_term() failed");
        return;
    }

    if (user->stream.edit_rub == RUB_MARK) {
        param_block mine{};
        mine.protocol = PROTO_CURRENT;
        mine.version_major = VERSION_MAJOR;
        mine.version_minor = VERSION_MINOR;
        mine.rows = me->window.win_rows;
        mine.cols = me->window.win_cols;
        mine.my_rows = user->window.win_rows;
        mine.my_cols = user->window.win_cols;
        mine.rows8 = static_cast<std::uint8_t>(me->window.win_rows);
        mine.cols8 = static_cast<std::uint8_t>(me->window.win_cols);
        mine.pid = me->stream.param.pid;
        unsigned char record[sizeof(param_block)];
        encode_param(record, mine);
        offer_encryption(user, record);
        peer_write_clear(user, record, sizeof record);
        add_fd(fd, murmo_user);
        return;
    }

    if (!clear_stream_allowed(user))
        return;
    end_exchange(fd);
    unlink_user(user);
    push_connect_list(user);
    spew_term(me, fd, me->window.win_rows, me->window.win_cols);
    user_winch = 1;
    add_fd(fd, read_user);
    call_connected(user);
}

void murmo_user(int fd)
{
    user_record* user = nullptr;
    const unsigned char* gathered = exchange_record(
        fd, sizeof(param_block), "murmo_user: unknown contact", "murmo_user: bad murmo contact", &user);
    if (!gathered)
        return;
    unsigned char record[sizeof(param_block)];
    std::memcpy(record, gathered, sizeof record);
    param_block param{};
    if (decode_param(record, &param) != 0) {
        free_user(user);
        report("murmo_user: unsupported murmo protocol");
        return;
    }
    switch (start_secure_stream(user, record, param)) {
    case stream_start::refused:
        return;
    case stream_start::proving:
        add_fd(fd, secure_user);   // within the same deadline
        return;
    case stream_start::clear:
        break;
    }
    end_exchange(fd);
    complete_connection(user, param, record[offsetof(param_block, protocol)] == PROTO_LEGACY);
}

static_assert(OPENING_SIZE <= FIRST_RECORD_MAX);

void secure_user(int fd)
{
    user_record* user = nullptr;
    const unsigned char* gathered = exchange_record(
        fd, OPENING_SIZE, "secure_user: unknown contact", "secure_user: bad murmo contact", &user);
    if (!gathered)
        return;
    param_block param{};
    if (!take_peer_opening(user, gathered, &param))
        return;
    end_exchange(fd);
    complete_connection(user, param, false);
    say_stream_secured(user);
}

void complete_connection(user_record* user, const param_block& param, bool legacy)
{
    const int fd = user->fd;
    if (legacy)
        spew_term(me, fd, me->window.win_rows, param.cols);

    user->stream.param = param;
    user_winch = 1;
    add_fd(fd, read_user);
    unlink_user(user);
    push_connect_list(user);
    call_connected(user);

    if (is_current_kind(user)) {
        if (me->window.region_on) {
            send_size_oob(fd, OOB_REGION, me->window.rows, me->window.cols);
            overlay_hooks.command_resized();
            spew_term(me, fd, me->window.rows, me->window.cols);
        } else {
            spew_term(me, fd, user->stream.param.rows, user->stream.param.cols);
        }
        if (me->flags & FLAG_LOCKED)
            send_flags_oob(fd, OOB_LOCK, me->flags);
    }

    for (user_record* other = connect_list; other; other = other->next)
        if (other != user)
            ask_import(other, user);
}
