// Non-blocking sends to peers with a bounded queue per peer.
#include "client/peer/peer_queue.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/memory.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/peer/secure_stream.h"

namespace {

// Set by mark_stalled and read by next_stall and drop_stalled_peers; a drop pass clears it.
int stalled_pending;   // some record is marked stalled
// Stays true after a queue passes PEER_QUEUE_HIGH, even while that queue shrinks, until note_drain
// finds every queue at PEER_QUEUE_LOW or below.
bool queues_full;      // a queue passed the high mark, not all are low yet

void nothing_drained() {}

// One send that never waits; the count of bytes taken (0 when the socket is
// full), or -1 when the stream is broken.
ssize_t send_now(int fd, const unsigned char* data, std::size_t n)
{
    for (;;) {
        // MSG_DONTWAIT makes this one call non-blocking whatever the socket's mode. MSG_NOSIGNAL
        // turns a closed peer into EPIPE, which gives -1, instead of SIGPIPE.
        ssize_t sent = send(fd, data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0)
            return sent;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

void clear_queue(user_record* user)
{
    // The buffer is kept for reuse; only the span and the write interest go.
    user->stream.queue_head = 0;
    user->stream.queue_len = 0;
    if (user->fd > 0)
        remove_write_fd(user->fd);
}

// Gives up on the peer: it is dropped at the next drop_stalled_peers.
void mark_stalled(user_record* user)
{
    clear_queue(user);
    std::free(user->stream.queue_buf);
    user->stream.queue_buf = nullptr;
    user->stream.queue_size = 0;
    // From now on peer_write_clear returns -2 for this record, and its memory is already released.
    user->stream.stalled = 1;
    stalled_pending = 1;
}

// Ends the back-pressure once every queue is low again.
void note_drain()
{
    if (!queues_full)
        return;
    // Any one queue above the low mark keeps the back-pressure on. For example, a queue at 20 KiB
    // holds it while all the others are empty.
    for (user_record* u = user_list; u; u = u->user_next)
        if (u->stream.queue_len > PEER_QUEUE_LOW)
            return;
    queues_full = false;
    queues_drained();
}

// The stall timer: a queue that has sent nothing for the limit.
long next_stall()
{
    if (stalled_pending)
        return 0;   // wake for drop_stalled_peers
    // -1 means no queue holds bytes. Otherwise it is the shortest wait: a queue last moved at 1000
    // ms, with a 5000 ms limit, at 4000 ms gives 2000.
    long first = -1;
    const long now_ms = monotonic_ms();
    for (user_record* u = user_list; u; u = u->user_next) {
        if (u->stream.queue_len == 0)
            continue;
        const long due = u->stream.queue_moved_ms + timing.peer_stall_ms;
        const long left = due > now_ms ? due - now_ms : 0;
        if (first < 0 || left < first)
            first = left;
    }
    return first;
}

void mark_standing_queues()
{
    const long now_ms = monotonic_ms();
    bool marked = false;
    for (user_record* u = user_list; u; u = u->user_next)
        if (u->stream.queue_len > 0 && now_ms - u->stream.queue_moved_ms >= timing.peer_stall_ms) {
            mark_stalled(u);
            marked = true;
        }
    // A stalled queue has been emptied, which may be the last one keeping the back-pressure on.
    if (marked)
        note_drain();
}

void append_queue(user_record* user, const unsigned char* data, std::size_t n)
{
    stream_part& s = user->stream;
    const int need = s.queue_len + static_cast<int>(n);
    // The buffer is compacted to the front only when the new bytes would not fit behind the
    // waiting span.
    if (s.queue_head + need > s.queue_size && s.queue_head > 0) {
        std::memmove(s.queue_buf, s.queue_buf + s.queue_head, s.queue_len);
        s.queue_head = 0;
    }
    if (need > s.queue_size) {
        // Growth doubles from 4096 until `need` fits. For example, head 1000, len 3000 and n 2000
        // give need 5000: the data moves to head 0, then the size becomes 8192.
        int size = s.queue_size ? s.queue_size : 4096;
        while (size < need)
            size *= 2;
        s.queue_buf = static_cast<unsigned char*>(realloc_mem(s.queue_buf, size));
        s.queue_size = size;
    }
    std::memcpy(s.queue_buf + s.queue_head + s.queue_len, data, n);
    s.queue_len = need;
}

}  // namespace

void (*queues_drained)() = nothing_drained;

user_record* stream_owner(int fd)
{
    if (fd <= 0 || fd >= MAX_FDS)
        return nullptr;
    user_record* user = fd_to_user[fd];
    // A table entry left over from an earlier user of the fd does not count.
    return user && user->fd == fd ? user : nullptr;
}

int peer_write(user_record* user, const void* data, std::size_t n)
{
    if (user && user->stream.crypto)
        return write_sealed(user, data, n);
    return peer_write_clear(user, data, n);
}

int peer_write_clear(user_record* user, const void* data, std::size_t n)
{
    if (!user || user->fd <= 0) {
        errno = EBADF;
        return -1;
    }
    if (user->stream.stalled)
        return -2;
    const auto* p = static_cast<const unsigned char*>(data);
    // Bytes are sent directly only when nothing is queued; otherwise they would overtake the bytes
    // already waiting.
    if (user->stream.queue_len == 0) {
        ssize_t sent = send_now(user->fd, p, n);
        if (sent < 0)
            return -1;   // a broken stream shows up at the next read
        p += sent;
        n -= static_cast<std::size_t>(sent);
        if (n == 0)
            return 0;
    }
    // Only the part the socket did not take is counted. For example, with 250 KiB queued, 10 KiB
    // more exceeds the 6 KiB left, and the peer is given up with its queued bytes discarded.
    if (n > static_cast<std::size_t>(PEER_QUEUE_LIMIT - user->stream.queue_len)) {
        mark_stalled(user);
        note_drain();
        return -2;
    }
    const bool was_empty = user->stream.queue_len == 0;
    append_queue(user, p, n);
    // The first bytes of a fresh queue start the stall clock, the write interest and the stall
    // timer.
    if (was_empty) {
        user->stream.queue_moved_ms = monotonic_ms();
        add_write_fd(user->fd, flush_peer);
        add_timer(next_stall, mark_standing_queues);
    }
    if (user->stream.queue_len > PEER_QUEUE_HIGH)
        queues_full = true;
    return 0;
}

bool peer_queues_full()
{
    return queues_full;
}

void flush_peer(int fd)
{
    user_record* user = stream_owner(fd);
    if (!user || user->stream.queue_len == 0) {
        remove_write_fd(fd);
        return;
    }
    stream_part& s = user->stream;
    ssize_t sent = send_now(fd, s.queue_buf + s.queue_head, s.queue_len);
    // A send error drops the queued bytes without marking the peer stalled, so no "not reading"
    // report follows.
    if (sent < 0) {
        clear_queue(user);   // the peer is gone; read_user will see it
        note_drain();
        return;
    }
    // The clock moves only when bytes leave, so a socket that accepts nothing ages toward the
    // stall limit.
    if (sent > 0)
        s.queue_moved_ms = monotonic_ms();
    s.queue_head += static_cast<int>(sent);
    s.queue_len -= static_cast<int>(sent);
    // An emptied queue ends the write interest, so the callback stops firing.
    if (s.queue_len == 0)
        clear_queue(user);
    note_drain();
}

void drop_stalled_peers()
{
    // free_user changes user_list, so each drop restarts the scan. The loop ends only after a full
    // pass finds no stalled record.
    while (stalled_pending) {
        stalled_pending = 0;
        for (user_record* u = user_list; u; u = u->user_next) {
            if (!u->stream.stalled)
                continue;
            format_errstr("%s is not reading; connection dropped", u->full_name);
            errno = 0;
            show_error(errstr);
            free_user(u);
            // Anything may have changed: look again from the start.
            stalled_pending = 1;
            break;
        }
    }
}

void free_peer_queue(user_record* user)
{
    free_secure_stream(user);
    // A record with an empty queue has no write interest left to remove.
    if (user->stream.queue_len > 0 && user->fd > 0)
        remove_write_fd(user->fd);
    stream_part& s = user->stream;
    std::free(s.queue_buf);
    s.queue_buf = nullptr;
    s.queue_size = s.queue_head = s.queue_len = 0;
    // A freed queue may have been the last one above the low mark.
    note_drain();
}

void reset_peer_queue()
{
    stalled_pending = 0;
    queues_full = false;
}
