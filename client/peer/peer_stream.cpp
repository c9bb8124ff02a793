// The peer stream after the first exchange: a party's text, the framed
// out-of-band packets of current-kind peers and the in-band 78-byte packets
// of older-kind peers.
#include "client/peer/peer_stream.h"

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/memory.h"
#include "client/core/user.h"
#include "client/daemon_client/stream.h"
#include "client/peer/conversation.h"
#include "client/peer/invite.h"
#include "client/peer/leaving.h"
#include "client/peer/party.h"
#include "client/peer/plain_text.h"
#include "client/peer/questions.h"
#include "client/peer/secure_stream.h"
#include "client/peer/peer_queue.h"
#include "client/peer/peer_requests.h"
#include "client/screen/overlay.h"
#include "client/screen/region.h"
#include "client/screen/window.h"

namespace {

unsigned char read_buf[READ_BUF_SIZE];
unsigned char oob_frame[OOB_FRAME_MAX];
unsigned char* escape_buf;
int escape_size;

// Sends on a peer stream through the peer's queue, so that a peer that
// stops reading holds up nobody; a peer that has gone away must not kill us
// with SIGPIPE, read_user notices it at the next read.
ssize_t peer_send(int fd, const void* data, std::size_t n)
{
    // A stalled peer is dropped with a report of its own.
    if (user_record* user = stream_owner(fd))
        return peer_write(user, data, n) == -1 ? -1 : static_cast<ssize_t>(n);
    return send(fd, data, n, MSG_NOSIGNAL);
}

// Bytes that arrived for a packet: what collect_packet gathered when the
// handler runs on the user's packet buffer, else a whole packet supplied by
// the caller.
int received_length(const user_record* user, const unsigned char* pkt)
{
    if (pkt && pkt == user->stream.pkt_buf && user->stream.pkt_ptr >= user->stream.pkt_buf)
        return static_cast<int>(user->stream.pkt_ptr - user->stream.pkt_buf);
    return INT_MAX;
}

// Calls name@host for the peer `from`, which is then the one the call is
// rung for.
void invite_party(const user_record* from, const char* name, const char* host, int announce)
{
    char target[16 + 1 + 64 + 1];
    std::snprintf(target, sizeof target, "%s@%s", name, host);
    const std::uint32_t first_new = next_user_id;
    call_party(target, announce);
    if (wait_list && wait_list->user_id >= first_new)
        note_asker(wait_list->user_id, from);
}

// Imports at once with auto-import on; otherwise the question waits its
// turn (the rest of the stream is not held up by it).
void import_or_ask(user_record* user, unsigned char* pkt, int n, const char* name,
                   const char* host, std::uint32_t address)
{
    if (def_flags & FLAG_IMPORT)
        complete_import(user, pkt, n);
    else
        defer_import(user, pkt, n, name, host, address);
}

// A request of the import family in the form of its generation: framed for
// the current kind, in the text for the older one.
void send_import(user_record* to, peer_gen gen, const unsigned char* pkt)
{
    if (gen == peer_gen::current)
        send_oob(to->fd, pkt, IMPORT_PKT_SIZE);
    else
        peer_send(to->fd, pkt, V2_PKT_SIZE);
}

// The answer to an import request is the request itself, only its type
// changed.
void answer_imported(user_record* to, unsigned char* pkt, peer_gen gen)
{
    pkt[0] = import_type(gen, import_kind::imported);
    send_import(to, gen, pkt);
}

// The address of the party a request names: its host name's (`found`),
// else the address a current-kind request carries. An older-kind request
// naming a host that does not resolve is reported and has none (false).
bool named_address(const import_request& req, std::uint32_t found, std::uint32_t* address)
{
    *address = found;
    if (*address != ANY_ADDR)
        return true;
    if (req.gen == peer_gen::current) {
        *address = req.address;
        return true;
    }
    errno = 0;
    format_errstr("unknown host: '%s'", req.host);
    show_error(errstr);
    show_error("port from murmo V2.? failed");
    return false;
}

// An import, imported or join request from `user` whose host has been
// looked up (`found`).
void act_on_import(user_record* user, unsigned char* pkt, const import_request& req,
                   std::uint32_t found)
{
    std::uint32_t address;
    if (!named_address(req, found, &address))
        return;

    switch (req.kind) {
    case import_kind::import:
        if (is_local_party(req.name, address)) {
            peer_request_refund(user);
            return;
        }
        // A party we are calling ourselves: the import is that call, so the
        // request is answered as done and the importer has the party join
        // us, whoever of us both it answers.
        if (const user_record* u = find_party(req.name, address); u && !is_connected(u)) {
            answer_imported(user, pkt, req.gen);
            return;
        }
        // One record per party: a party already connected (with whatever
        // process id) is not imported again, and costs nothing.
        if (find_user(req.name, address, req.pid) || find_party(req.name, address)) {
            peer_request_refund(user);
            return;
        }
        if (!peer_request_target_ok(req.name, address))
            return;
        import_or_ask(user, pkt, import_size(req.gen), req.name, req.host, address);
        break;
    case import_kind::imported:
        if (user_record* u = find_user(req.name, address, req.pid); u && u != me)
            ask_join(u, user);
        break;
    case import_kind::join:
        if (peer_request_target_ok(req.name, address))
            invite_party(user, req.name, req.host, 1);
        break;
    }
}

// An import, imported or join request from `user`, of either generation:
// acted on once its host has been looked up (at once when the answer is at
// hand), while the conversation goes on.
void take_import(user_record* user, unsigned char* pkt, peer_gen gen)
{
    import_request req;
    if (!decode_import(pkt, received_length(user, pkt), &req) || req.gen != gen)
        return;
    if (req.kind != import_kind::imported && !peer_request_within_rate(user))
        return;
    const std::uint32_t id = user->user_id;
    std::vector<unsigned char> copy(pkt, pkt + import_size(gen));
    with_host_addr(req.host, [id, copy, req](std::uint32_t found) mutable {
        if (user_record* from = connected_party(id))
            act_on_import(from, copy.data(), req, found);
    });
}

void send_region_to_all(unsigned rows, unsigned cols)
{
    for (user_record* u = connect_list; u; u = u->next)
        if (is_current_kind(u))
            send_size_oob(u->fd, OOB_REGION, rows, cols);
}

// True when more bytes already wait behind a full read: the screen can then
// be updated once for the whole burst.
bool more_queued(int fd, ssize_t got)
{
    int queued = 0;
    return got == READ_BUF_SIZE && ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
}

}  // namespace

void collect_packet(user_record* user, int n, packet_handler handler)
{
    stream_part& s = user->stream;
    if (s.pkt_size < n) {
        s.pkt_size = n + 64;
        s.pkt_buf = static_cast<unsigned char*>(realloc_mem(s.pkt_buf, s.pkt_size));
    }
    s.pkt_ptr = s.pkt_buf;
    s.pkt_left = n;
    user->stream.pkt_done = handler;
}

void take_stream_bytes(user_record* user, unsigned char* buf, int len, bool hold)
{
    const bool current = is_current_kind(user);
    const bool older = is_older_kind(user);
    int pos = 0;
    while (pos < len) {
        if (user->stream.pkt_left > 0) {
            int take = len - pos < user->stream.pkt_left ? len - pos : user->stream.pkt_left;
            std::memcpy(user->stream.pkt_ptr, buf + pos, take);
            user->stream.pkt_ptr += take;
            user->stream.pkt_left -= take;
            pos += take;
            if (user->stream.pkt_left == 0)
                user->stream.pkt_done(user, user->stream.pkt_buf);
            continue;
        }

        int run = 0;   // text compacted at the start of buf
        if (user->stream.oob_pending) {
            user->stream.oob_pending = 0;
            if (buf[pos] <= OOB_MAX) {
                collect_packet(user, buf[pos++], handle_oob);
                continue;
            }
            buf[run++] = buf[pos++];
        }
        while (pos < len) {
            unsigned char c = buf[pos];
            if (c < 0x80) {
                buf[run++] = c;
                pos++;
            } else if (current && c == OOB_MARK) {
                pos++;
                if (pos == len) {
                    user->stream.oob_pending = 1;
                    break;
                }
                if (buf[pos] <= OOB_MAX) {
                    collect_packet(user, buf[pos++], handle_oob);
                    break;
                }
                buf[run++] = buf[pos++];
            } else if (older && c >= V2_IMPORTED && c <= V2_AUTO) {
                collect_packet(user, V2_PKT_SIZE, handle_v2_packet);
                break;
            } else {
                buf[run++] = c;
                pos++;
            }
        }
        hold_flush_term(hold);
        hear(user, buf, run);
        hold_flush_term(false);
    }
}

void read_user(int fd)
{
    user_record* user = (fd >= 0 && fd < MAX_FDS) ? fd_to_user[fd] : nullptr;
    if (!user) {
        remove_fd(fd);
        errno = 0;
        show_error("read_user: unknown contact");
        return;
    }
    ssize_t got = read(fd, read_buf, sizeof read_buf);
    if (got == 0) {
        party_left(user);
        return;
    }
    if (got < 0) {
        if (!has_twin_stream(user))
            show_error("read_user: read() failed");
        party_left(user);
        return;
    }

    const bool queued = more_queued(fd, got);
    // Bulk text: each changed row is drawn once, when the read ends; behind
    // a full read more text waits, and the screen is updated when the burst
    // ends. A keystroke is drawn as it is.
    const bool bulk = queued || bulk_read_term(fd, got);
    if (user->stream.crypto)
        read_sealed(user, read_buf, static_cast<int>(got), bulk);
    else
        take_stream_bytes(user, read_buf, static_cast<int>(got), bulk);
    if (!queued)
        update_term();
}

void handle_oob(user_record* user, unsigned char* pkt)
{
    switch (pkt[0]) {
    case OOB_IMPORTED:
    case OOB_IMPORT:
    case OOB_JOIN:
        handle_import_packet(user, pkt);
        break;
    case OOB_LOCK:
    case OOB_UNLOCK:
        handle_flags_packet(user, pkt);
        break;
    case OOB_YOUR_SIZE:
    case OOB_MY_SIZE:
    case OOB_REGION:
        handle_size_packet(user, pkt);
        break;
    default:
        break;
    }
}

void handle_import_packet(user_record* user, unsigned char* pkt)
{
    take_import(user, pkt, peer_gen::current);
}

void handle_v2_packet(user_record* user, unsigned char* pkt)
{
    take_import(user, pkt, peer_gen::older);
}

void complete_import(user_record* user, unsigned char* pkt, int n)
{
    import_request req;
    if (!decode_import(pkt, n, &req) || req.kind != import_kind::import)
        return;
    invite_party(user, req.name, req.host, 0);
    answer_imported(user, pkt, req.gen);
}

void handle_flags_packet(user_record* user, unsigned char* pkt)
{
    if (received_length(user, pkt) < FLAGS_PKT_SIZE)
        return;
    if (pkt[0] == OOB_LOCK)
        user->flags = decode_flags_packet(pkt) | FLAG_LOCKED;
    else if (pkt[0] == OOB_UNLOCK)
        user->flags = def_flags;
}

void handle_size_packet(user_record* user, unsigned char* pkt)
{
    if (received_length(user, pkt) < SIZE_PKT_SIZE)
        return;
    const auto [rows, cols] = decode_size_packet(pkt);
    switch (pkt[0]) {
    case OOB_YOUR_SIZE:
        user->stream.param.my_rows = static_cast<std::uint16_t>(rows);
        user->stream.param.my_cols = static_cast<std::uint16_t>(cols);
        overlay_hooks.command_resized();
        break;
    case OOB_MY_SIZE:
        user->stream.param.rows = static_cast<std::uint16_t>(rows);
        user->stream.param.cols = static_cast<std::uint16_t>(cols);
        break;
    case OOB_REGION:
        if (rows != 0)
            set_win_region(user, static_cast<int>(rows), static_cast<int>(cols));
        else
            end_win_region(user);
        break;
    default:
        return;
    }
    user_winch = 1;
}

void send_size_oob(int fd, unsigned char type, unsigned rows, unsigned cols)
{
    unsigned char pkt[SIZE_PKT_SIZE];
    encode_size_packet(pkt, type, rows, cols);
    send_oob(fd, pkt, sizeof pkt);
}

void send_flags_oob(int fd, unsigned char type, std::uint32_t flags)
{
    unsigned char pkt[FLAGS_PKT_SIZE];
    encode_flags_packet(pkt, type, flags);
    send_oob(fd, pkt, sizeof pkt);
}

void send_oob(int fd, const unsigned char* pkt, int n)
{
    const int len = frame_oob(oob_frame, pkt, n);
    if (len == 0) {
        errno = 0;
        show_error("send_oob: packet too large");
        return;
    }
    if (peer_send(fd, oob_frame, len) < 0)
        show_error("send_oob: write failed");
}

namespace {

void ask_party(user_record* to, user_record* about, import_kind kind)
{
    if (!is_current_kind(to) && !is_older_kind(to))
        return;
    const peer_gen gen = is_current_kind(to) ? peer_gen::current : peer_gen::older;
    unsigned char pkt[IMPORT_PKT_SIZE];
    encode_import(pkt, make_import(gen, kind, about->user_name, about->host_str, about->host_addr,
                                   about->stream.param.pid));
    send_import(to, gen, pkt);
}

}  // namespace

void ask_import(user_record* to, user_record* about)
{
    ask_party(to, about, import_kind::import);
}

void ask_join(user_record* to, user_record* about)
{
    ask_party(to, about, import_kind::join);
}

namespace {

unsigned char* plain_buf = nullptr;
int plain_size = 0;
plain_text_state plain_state;

void grow_plain_buf(int n)
{
    if (plain_size < n) {
        plain_size = n + 512;
        plain_buf = static_cast<unsigned char*>(realloc_mem(plain_buf, plain_size));
    }
}

const unsigned char* command_text(const unsigned char* data, int* n)
{
    grow_plain_buf(*n + 1);
    const plain_text_edits edits{.kill = me->stream.edit_kill, .word = me->stream.edit_word};
    *n = filter_plain_text(&plain_state, edits, data, *n, plain_buf);
    return plain_buf;
}

// What a plain talk peer gets of the local user's text, *n bytes long.
// Typed text: the standard talk program erases on DEL whatever erase
// character it was told on connecting, and shows our erase mark as garbage,
// so DEL takes its place. A command's output: talk shows escape sequences
// and carriage returns as they come, so only the text goes.
const unsigned char* plain_talk_text(const unsigned char* data, int* n)
{
    if (overlay_hooks.command_running())
        return command_text(data, n);
    plain_state = {};
    if (!std::memchr(data, RUB_MARK, *n))
        return data;
    grow_plain_buf(*n);
    for (int i = 0; i < *n; i++)
        plain_buf[i] = data[i] == RUB_MARK ? PLAIN_TALK_ERASE : data[i];
    return plain_buf;
}

}  // namespace

void send_users(user_record*, const unsigned char* data, int n)
{
    if (n <= 0)
        return;
    if (escape_size < 2 * n) {
        escape_size = 2 * n + 512;
        escape_buf = static_cast<unsigned char*>(realloc_mem(escape_buf, escape_size));
    }
    const int len = escape_text(escape_buf, data, n);
    const unsigned char* plain = nullptr;
    int plain_len = n;
    for (user_record* u = connect_list; u; u = u->next) {
        if (is_current_kind(u))
            peer_send(u->fd, escape_buf, len);
        else if (is_older_kind(u))
            peer_send(u->fd, data, n);
        else {
            if (!plain)
                plain = plain_talk_text(data, &plain_len);
            if (plain_len > 0)
                peer_send(u->fd, plain, plain_len);
        }
    }
}

void send_winch(user_record* user)
{
    if (user == me) {
        for (user_record* u = connect_list; u; u = u->next)
            if (is_current_kind(u))
                send_size_oob(u->fd, OOB_MY_SIZE, me->window.win_rows, me->window.win_cols);
        overlay_hooks.command_resized();
    } else if (is_current_kind(user) && user->fd > 0) {
        send_size_oob(user->fd, OOB_YOUR_SIZE, user->window.win_rows, user->window.win_cols);
    }
}

void send_region()
{
    send_region_to_all(me->window.rows, me->window.cols);
}

void send_end_region()
{
    send_region_to_all(0, 0);
}
