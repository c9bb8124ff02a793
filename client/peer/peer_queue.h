// Outgoing bytes of a peer stream: sent without blocking, with what the
// socket cannot take yet kept in order in the peer's queue. A peer that
// stops reading is dropped once its queue passes PEER_QUEUE_LIMIT, so it
// cannot hold up the others.
#pragma once

#include <cstddef>

struct user_record;

// Bytes a peer may have waiting here on top of what the kernel buffers
// hold: room for a long paste to a slow but live peer, small enough that a
// dead one costs little memory.
constexpr int PEER_QUEUE_LIMIT = 256 * 1024;

// The user whose stream is fd, or null.
user_record* stream_owner(int fd);

// Sends n bytes to the user's stream, or queues them behind what is waiting.
// Returns 0; -1 when the stream is broken (errno tells why; read_user drops
// the peer); -2 when the peer is stalled: its queue passed the limit, it gets
// nothing more and drop_stalled_peers drops it.
int peer_write(user_record* user, const void* data, std::size_t n);

// Write-readiness callback: sends what the queue of the stream's user holds.
void flush_peer(int fd);

// Drops, with a report, every peer whose queue passed the limit. Called
// where no callback holds a user record: after a pass of the main loop.
void drop_stalled_peers();

// Frees a user's queue and ends its write interest (free_user).
void free_peer_queue(user_record* user);
// No peer marked stalled (the queues go with their records).
void reset_peer_queue();
