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

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/memory.h"
#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/daemon_client/stream.h"
#include "client/menus/command_runner.h"
#include "client/menus/menu_engine.h"
#include "client/core/ending.h"
#include "client/peer/call_errors.h"
#include "client/peer/party.h"
#include "client/peer/questions.h"
#include "client/peer/peer_queue.h"
#include "client/peer/peer_stream.h"
#include "client/screen/region.h"
#include "client/screen/window.h"

std::time_t last_auto;
int exchange_read_timeout = 10;

// The daemon's answer to the last failed ring (-1: none).
static int ring_answer = -1;

void send_edit_chars(user_record* user)
{
    const unsigned char edit[3] = {me->edit_rub, me->edit_kill, me->edit_word};
    peer_write(user, edit, sizeof edit);
}

namespace {

user_record* user_of(int fd)
{
    return (fd >= 0 && fd < MAX_FDS) ? fd_to_user[fd] : nullptr;
}

// Reads a whole record of the first exchange. The peer has begun to send
// it, but one that stops half-way must not hold the client: the read gives
// up after exchange_read_timeout seconds.
int read_record(int fd, void* buffer, std::size_t n)
{
    timeval limit{exchange_read_timeout, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const int rc = full_read(fd, buffer, n);
    const int err = errno;
    const timeval none{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    errno = err;
    return rc;
}

// A report without a system cause.
void report(const char* text)
{
    errno = 0;
    show_error(text);
}

// Reports why ringing failed, withdraws our invitation and drops the user.
void ring_failed(user_record* user, int r)
{
    send_dgram(user, WITHDRAW_INVITE);
    ring_failure_text(user, r > 0 ? PERMISSION_DENIED : ring_answer);
    note_call_failed();
    report(errstr);
    free_user(user);
}

}  // namespace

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

void encode_param(unsigned char* out, const param_block& param)
{
    std::memset(out, 0, sizeof(param_block));
    out[0] = param.rows8;
    out[1] = param.cols8;
    out[2] = param.protocol;
    out[3] = param.zero;
    const std::uint16_t fields[6] = {param.version_major, param.version_minor, param.rows,
                                     param.cols, param.my_rows, param.my_cols};
    for (int i = 0; i < 6; i++) {
        out[4 + 2 * i] = static_cast<unsigned char>(fields[i] >> 8);
        out[5 + 2 * i] = static_cast<unsigned char>(fields[i]);
    }
    out[16] = static_cast<unsigned char>(param.pid >> 24);
    out[17] = static_cast<unsigned char>(param.pid >> 16);
    out[18] = static_cast<unsigned char>(param.pid >> 8);
    out[19] = static_cast<unsigned char>(param.pid);
    std::memcpy(out + 20, param.spare, sizeof param.spare);
}

int decode_param(const unsigned char* in, param_block* param)
{
    if (in[2] == PROTO_LEGACY) {
        const unsigned char cols = in[1];
        std::memset(param, 0, sizeof *param);
        param->version_major = 2;
        param->cols = param->my_cols = cols;
        return 0;
    }
    if (in[2] != PROTO_CURRENT)
        return -1;
    param->rows8 = in[0];
    param->cols8 = in[1];
    param->protocol = in[2];
    param->zero = in[3];
    std::uint16_t* fields[6] = {&param->version_major, &param->version_minor, &param->rows,
                                &param->cols, &param->my_rows, &param->my_cols};
    for (int i = 0; i < 6; i++)
        *fields[i] = static_cast<std::uint16_t>((in[4 + 2 * i] << 8) | in[5 + 2 * i]);
    param->pid = (std::uint32_t{in[16]} << 24) | (std::uint32_t{in[17]} << 16) |
                 (std::uint32_t{in[18]} << 8) | in[19];
    std::memcpy(param->spare, in + 20, sizeof param->spare);
    return 0;
}

void invite(const char* name, int announce)
{
    char* copy = str_copy(name);
    char *user_part, *host_part, *tty_part;
    split_name(copy, &user_part, &host_part, &tty_part);
    if (refuse_present_party(user_part, host_part)) {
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

    int rc;
    for (;;) {
        rc = send_dgram(user, LOOK_UP);
        if (rc != SUCCESS)
            break;
        int fd = connect_to(user);
        if (fd >= 0) {
            user->last_ring = std::time(nullptr);
            add_fd(user->fd, connect_user);
            send_edit_chars(user);
            return;
        }
        if (fd == -3)
            break;
        if (fd == -2) {
            send_dgram(user, DELETE);
            continue;
        }
        free_user(user);
        return;
    }
    if (rc == -1)
        return;

    if (announce) {
        format_errstr("Ringing %s...", user->user_name);
        msg_term(me, errstr);
    }
    if (newsock(user) != 0) {
        free_user(user);
        return;
    }
    send_dgram(user, LEAVE_INVITE);
    user->last_ring = std::time(nullptr);
    if (announce) {
        int r = ring_user(user);
        if (r != 0) {
            ring_failed(user, r);
            return;
        }
    }
    add_fd(user->fd, contact_user);
}

int ring_user(user_record* user)
{
    int rc;
    ring_answer = -1;
    for (;;) {
        errno = 0;
        rc = send_dgram(user, LOOK_UP_AUTO);
        if (rc != SUCCESS)
            break;
        int fd = connect_to(nullptr);
        if (fd >= 0) {
            unsigned char notice[V2_PKT_SIZE];
            fill_v2_packet(notice, V2_AUTO, me->user_name, me->host_str);
            send(fd, notice, sizeof notice, MSG_NOSIGNAL);
            close(fd);
            return 0;
        }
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
    errno = 0;
    rc = send_dgram(user, ANNOUNCE);
    if (rc == SUCCESS)
        return 0;
    if (rc == PERMISSION_DENIED)
        return 1;
    ring_answer = rc;
    return -1;
}

void house_clean()
{
    std::time_t now_s = std::time(nullptr);
    if (now_s - last_auto >= RING_INTERVAL) {
        last_auto = now_s;
        if (send_auto(LEAVE_INVITE) != 0) {
            show_error("house_clean: send_auto() failed");
            kill_auto();
        }
    }

    user_record* next;
    for (user_record* user = wait_list; user; user = next) {
        next = user->next;
        if (now_s - user->last_ring < RING_INTERVAL)
            continue;
        send_dgram(user, LEAVE_INVITE);
        now_s = std::time(nullptr);
        user->last_ring = now_s;
        // The question waits until nothing else is open; it goes away by
        // itself if the callee answers meanwhile.
        if (!(def_flags & FLAG_RING)) {
            defer_rering(user);
            continue;
        }
        ring_again(user);
    }
}

void ring_again(user_record* user)
{
    int r = ring_user(user);
    if (r != 0)
        ring_failed(user, r);
}

void contact_user(int fd)
{
    remove_fd(fd);
    user_record* user = user_of(fd);
    if (!user) {
        report("contact_user: unknown contact");
        return;
    }
    send_dgram(user, WITHDRAW_INVITE);
    socklen_t len = sizeof user->sock_addr;
    int conn = accept(fd, reinterpret_cast<sockaddr*>(&user->sock_addr), &len);
    if (conn >= MAX_FDS) {
        close(conn);
        conn = -1;
        errno = EMFILE;
    }
    if (conn < 0) {
        const int err = errno;
        free_user(user);
        errno = err;
        show_error("connect_user: accept() failed");
        return;
    }
    close(fd);
    fd_to_user[fd] = nullptr;
    set_interactive(conn);
    user->fd = conn;
    fd_to_user[conn] = user;
    add_fd(conn, connect_user);
    send_edit_chars(user);
}

void connect_user(int fd)
{
    user_record* user = user_of(fd);
    if (!user) {
        remove_fd(fd);
        report("connect_user: unknown contact");
        return;
    }
    unsigned char edit[3];
    if (read_record(fd, edit, sizeof edit) < 0) {
        const int err = errno;
        const bool twin = has_twin_stream(user);
        free_user(user);
        if (twin)
            return;   // the stream the other end dropped for its twin
        errno = err;
        show_error("connect_user: bad read");
        return;
    }
    user->edit_rub = edit[0];
    user->edit_kill = edit[1];
    user->edit_word = edit[2];
    if (!keep_one_stream(user))
        return;
    if (open_term(user, user->full_name) < 0) {
        free_user(user);
        report("connect_user: open_term() failed");
        return;
    }

    if (user->edit_rub == RUB_MARK) {
        param_block mine{};
        mine.protocol = PROTO_CURRENT;
        mine.version_major = VERSION_MAJOR;
        mine.version_minor = VERSION_MINOR;
        mine.rows = me->win_rows;
        mine.cols = me->win_cols;
        mine.my_rows = user->win_rows;
        mine.my_cols = user->win_cols;
        mine.rows8 = static_cast<std::uint8_t>(me->win_rows);
        mine.cols8 = static_cast<std::uint8_t>(me->win_cols);
        mine.pid = me->param.pid;
        unsigned char record[sizeof(param_block)];
        encode_param(record, mine);
        peer_write(user, record, sizeof record);
        add_fd(fd, murmo_user);
        return;
    }

    unlink_user(user);
    push_connect_list(user);
    spew_term(me, fd, me->win_rows, me->win_cols);
    user_winch = 1;
    add_fd(fd, read_user);
}

void murmo_user(int fd)
{
    user_record* user = user_of(fd);
    if (!user) {
        remove_fd(fd);
        report("murmo_user: unknown contact");
        return;
    }
    unsigned char record[sizeof(param_block)];
    if (read_record(fd, record, sizeof record) < 0) {
        const int err = errno;
        const bool twin = has_twin_stream(user);
        free_user(user);
        if (twin)
            return;
        errno = err;
        show_error("murmo_user: bad murmo contact");
        return;
    }
    param_block param{};
    if (decode_param(record, &param) != 0) {
        free_user(user);
        report("murmo_user: unsupported murmo protocol");
        return;
    }
    if (record[2] == PROTO_LEGACY)
        spew_term(me, fd, me->win_rows, param.cols);

    user->param = param;
    user_winch = 1;
    add_fd(fd, read_user);
    unlink_user(user);
    push_connect_list(user);

    if (is_current_kind(user)) {
        if (me->region_on) {
            send_size_oob(fd, OOB_REGION, me->rows, me->cols);
            winch_exec();
            spew_term(me, fd, me->rows, me->cols);
        } else {
            spew_term(me, fd, user->param.rows, user->param.cols);
        }
        if (me->flags & FLAG_LOCKED)
            send_flags_oob(fd, OOB_LOCK, me->flags);
    }

    for (user_record* other = connect_list; other; other = other->next)
        if (other != user)
            ask_import(other, user);
}
