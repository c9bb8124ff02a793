// A peer's stream made private: the offer in our handshake record, the
// opening both ends send once both offered, the check of the peer's key,
// and afterwards every byte each way sealed (stream_crypto.h holds the
// wire). A stream either side does not offer to encrypt stays clear,
// unless the user asked for private streams only: it is then refused.
#pragma once

#include <cstddef>

#include "client/core/user.h"

// Environment variable that keeps every stream clear (no offer): for the
// benchmark's side-by-side runs and for tests.
constexpr const char* CLEAR_STREAMS_ENV = "MURMO_CLEAR_STREAMS";

// Writes the offer into our handshake record for `user` (encoded, all but
// the offer complete), unless streams are kept clear.
void offer_encryption(user_record* user, unsigned char* record);

enum class stream_start {
    clear,     // the stream stays clear: the connection completes now
    proving,   // our opening is out; the peer's (take_peer_opening) completes it
    refused,   // the record is freed, with a line saying why
};
// The peer's handshake record (`param` decoded from it) has arrived.
stream_start start_secure_stream(user_record* user, const unsigned char* record,
                                 const param_block& param);
// A stream that cannot be encrypted (a plain talk peer): false, with the
// record freed and a line saying so, when private streams only are allowed.
bool clear_stream_allowed(user_record* user);

// The peer's opening (OPENING_SIZE bytes): true when its proof holds and
// its key is the one known (or a first contact); the stream is secured and
// *param is the peer's handshake block. Else the record is freed with a
// line saying why.
bool take_peer_opening(user_record* user, const unsigned char* opening, param_block* param);
// The connection of a secured stream is complete: a first contact whose key
// could not be remembered says so in the local window.
void say_stream_secured(user_record* user);

// peer_write of an encrypted stream: one record per call (longer writes
// in records of SEALED_TEXT_MAX). Nothing goes before the peer's proof.
int write_sealed(user_record* user, const void* data, std::size_t n);
// read_user of an encrypted stream: the plain bytes of the whole records
// of a read go to take_stream_bytes together. A record that fails closes
// the stream, with a line naming the party; nothing of it is shown.
void read_sealed(user_record* user, const unsigned char* data, int n, bool hold);

// Wipes and frees the stream's keys (free_user).
void free_secure_stream(user_record* user);
