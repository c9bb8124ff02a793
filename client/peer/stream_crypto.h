// The encrypted stream between two murmos of this version: the offer in the
// handshake record, the session keys, the proof of who is on the other end
// and the sealed records every later byte travels in (libsodium: X25519
// key exchange, XChaCha20-Poly1305 secretstream, Ed25519 signatures).
//
// Wire, after the edit characters:
//   handshake record (64)   bytes 20..63 the offer: byte 20 OFFER_VERSION,
//                           21..23 zero, 24..55 a fresh X25519 public key
//                           made for this stream, 56..63 zero. Any other
//                           byte 20 is no offer: the stream stays clear.
//   opening (139)           when both records offer: the secretstream
//                           header (24) of the sender's direction, then the
//                           first sealed record, the proof (96): the
//                           sender's Ed25519 public key (32) and its
//                           signature (64) over PROOF_CONTEXT, the sender's
//                           role byte (0 the lower offer key, 1 the
//                           higher) and both handshake records, lower
//                           offer key's first.
//   sealed records          a 2-byte big-endian length of the ciphertext,
//                           then the ciphertext of 1..SEALED_TEXT_MAX bytes
//                           (the secretstream's tag byte and MAC included;
//                           the tag is always a plain message).
#pragma once

#include <sodium.h>

#include <cstddef>

#include "client/core/user.h"
#include "client/peer/identity.h"
#include "client/peer/peer_wire.h"

constexpr int OFFER_FLAG_AT = 20;
constexpr unsigned char OFFER_VERSION = 1;   // "encrypted stream, version 1"
constexpr int OFFER_KEY_AT = 24;
constexpr int OFFER_KEY_SIZE = crypto_kx_PUBLICKEYBYTES;
static_assert(OFFER_KEY_AT + OFFER_KEY_SIZE <= HANDSHAKE_SIZE);

constexpr int SEALED_HEAD = 2;                // the length in front of a record
constexpr int SEALED_TEXT_MAX = 16384;        // plain bytes per record
constexpr int SEALED_ABYTES = crypto_secretstream_xchacha20poly1305_ABYTES;
constexpr int SEALED_MAX = SEALED_HEAD + SEALED_TEXT_MAX + SEALED_ABYTES;
constexpr int STREAM_HEADER_SIZE = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr int PROOF_SIZE = IDENTITY_KEY_SIZE + IDENTITY_SIG_SIZE;
constexpr int OPENING_SIZE = STREAM_HEADER_SIZE + SEALED_HEAD + PROOF_SIZE + SEALED_ABYTES;
static_assert(STREAM_HEADER_SIZE == 24 && SEALED_ABYTES == 17 && OPENING_SIZE == 139);

// Who signs the proof: the local user's key (local_signer), or in tests
// another one.
struct proof_signer {
    const unsigned char* key;   // IDENTITY_KEY_SIZE
    void (*sign)(unsigned char sig[IDENTITY_SIG_SIZE], const unsigned char* msg, std::size_t n);
};
proof_signer local_signer();

enum class seal_fault {
    none,
    reflected,      // the peer's offer key is ours: the record came back
    bad_offer,      // the peer's offer key makes no shared secret
    bad_length,     // a record length out of bounds
    bad_record,     // a record failed authentication
    bad_tag,        // a record marked the end (or anything but a message)
    bad_proof,      // the proof's signature does not hold
};
// The fault as the local window names it ("a record failed authentication").
const char* seal_fault_text(seal_fault fault);

bool offers_encryption(const unsigned char record[HANDSHAKE_SIZE]);

// A new stream's session: writes the offer into bytes 20..63 of `record`
// (the local handshake record, otherwise complete) and keeps a copy of it.
stream_crypto* make_offer(unsigned char record[HANDSHAKE_SIZE]);
// Keys the session with the peer's handshake record (which offers) and
// writes the opening the peer must get next: our header and our proof.
seal_fault open_session(stream_crypto* c, const unsigned char peer_record[HANDSHAKE_SIZE],
                        const proof_signer& signer, unsigned char opening[OPENING_SIZE]);
// Takes the peer's opening: its header, then its proof, checked against
// both records. The peer's public key lands in `peer_key`.
seal_fault take_opening(stream_crypto* c, const unsigned char opening[OPENING_SIZE],
                        unsigned char peer_key[IDENTITY_KEY_SIZE]);

// Seals n bytes (1..SEALED_TEXT_MAX) into one record in `out` (room for
// SEALED_MAX); returns the record's length.
int seal_record(stream_crypto* c, const unsigned char* text, int n, unsigned char* out);

// Feeds received bytes. Takes bytes from *in (*n of them, both moved on)
// until a record is whole: returns 1 with its plain bytes in *text, *len
// (valid until the next call); 0 when every byte is taken and the record
// is not whole yet; -1 on a fault (*fault says which; the session is
// then dead and must not be fed again).
int open_record(stream_crypto* c, const unsigned char** in, int* n, unsigned char** text,
                int* len, seal_fault* fault);

// The peer's handshake block, kept here while its proof is awaited.
param_block* pending_param(stream_crypto* c);
// True once the keys are made and our proof is out: sealing is allowed.
bool session_open(const stream_crypto* c);
// Wipes and frees a session (null is fine).
void free_crypto(stream_crypto* c);
