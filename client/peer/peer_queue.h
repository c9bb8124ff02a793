// Outgoing bytes of a peer stream: sent without blocking, with what the
// socket cannot take yet kept in order in the peer's queue. A peer that
// stops reading is dropped once its queue passes PEER_QUEUE_LIMIT, or when
// its queue has sent nothing for timing.peer_stall_ms, so it cannot hold up
// the others.
//
// Back-pressure: from the moment a queue passes PEER_QUEUE_HIGH until every
// queue is down to PEER_QUEUE_LOW, peer_queues_full() is true; a source of
// bulk text (the command's output) stops reading meanwhile, and the
// `queues_drained` hook tells it when to read again.
#pragma once

#include <cstddef>

struct user_record;

// Bytes a peer may have waiting here on top of what the kernel buffers
// hold: room for a long paste to a slow but live peer, small enough that a
// dead one costs little memory.
constexpr int PEER_QUEUE_LIMIT = 256 * 1024;
// Well below the limit: a source that stops at the high mark may still add
// one more read (a few KiB) without reaching it.
constexpr int PEER_QUEUE_HIGH = 64 * 1024;
constexpr int PEER_QUEUE_LOW = 16 * 1024;

// Called (installed by wire_client) when the queues were full and every one
// is down to PEER_QUEUE_LOW, or its peer was given up. Default: nothing.
extern void (*queues_drained)();

bool peer_queues_full();

// The user whose stream is fd, or null.
user_record* stream_owner(int fd);

// Sends n bytes to the user's stream, or queues them behind what is waiting;
// sealed into a record first when the stream is encrypted (secure_stream.h).
// Returns 0; -1 when the stream is broken (errno tells why; read_user drops
// the peer); -2 when the peer is stalled: its queue passed the limit, it gets
// nothing more and drop_stalled_peers drops it.
int peer_write(user_record* user, const void* data, std::size_t n);
// peer_write of bytes that go as they are: the first exchange, sealed records.
int peer_write_clear(user_record* user, const void* data, std::size_t n);

// Write-readiness callback: sends what the queue of the stream's user holds.
void flush_peer(int fd);

// Drops, with a report, every peer marked stalled: its queue passed the
// limit, or sent nothing for timing.peer_stall_ms (a timer of the
// dispatcher, added with the first queue, marks those). Called
// where no callback holds a user record: after a pass of the main loop.
void drop_stalled_peers();

// Frees a user's queue and its stream's keys, and ends its write interest
// (free_user).
void free_peer_queue(user_record* user);
// No peer marked stalled, the queues not full (they go with their records).
void reset_peer_queue();
