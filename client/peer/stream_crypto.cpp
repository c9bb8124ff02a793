// The session of an encrypted stream: offer, keys, proof and records.
#include "client/peer/stream_crypto.h"

#include <cstdlib>
#include <cstring>

#include "client/core/memory.h"

namespace {

using secretstream_state = crypto_secretstream_xchacha20poly1305_state;

// Runs one encrypted stream's session through its phases: make_offer creates an X25519 key pair
// and writes its public half into our handshake record; open_session orders both offer keys to
// pick the key-exchange roles, derives both directions' keys and builds our opening; take_opening
// checks the peer's header and signed proof. Only after that does session_open allow seal_record,
// and open_record gathers length-prefixed records across read boundaries in the struct's own
// buffer. A fault while keying, checking the proof or opening a record sets the phase dead, and no
// record is opened after that. free_crypto wipes the whole struct.
constexpr char PROOF_CONTEXT[] = "murmo encrypted stream proof v1";
// sizeof counts the context's terminating NUL, which is signed with it: 32 + 1 role byte + 2 × 64
// record bytes = 161.
constexpr std::size_t SIGNED_SIZE = sizeof PROOF_CONTEXT + 1 + 2 * HANDSHAKE_SIZE;

// offered after make_offer, keyed after open_session, open after take_opening, dead after a fault.
enum class phase : unsigned char { offered, keyed, open, dead };

}  // namespace

struct stream_crypto {
    phase state;
    bool lower;                               // our offer key is the lower: kx client
    unsigned char kx_public[crypto_kx_PUBLICKEYBYTES];
    unsigned char kx_secret[crypto_kx_SECRETKEYBYTES];
    unsigned char rx_key[crypto_kx_SESSIONKEYBYTES];   // until the peer's header comes
    unsigned char records[2][HANDSHAKE_SIZE];          // ours, the peer's
    secretstream_state tx, rx;
    param_block peer_param;
    int in_have;                              // bytes of the record being gathered
    // Holds a partly received record across calls; the length check in open_record keeps it within
    // SEALED_MAX.
    unsigned char in[SEALED_MAX];
    // Plain bytes of the last record opened; it briefly holds the peer's proof, which take_opening
    // wipes.
    unsigned char text[SEALED_TEXT_MAX];
};

namespace {

void put_length(unsigned char* out, int n)
{
    // Big-endian: 400 becomes 0x01, 0x90. The largest legal length, 16384 + 17, fits in 16 bits.
    out[0] = static_cast<unsigned char>(n >> 8);
    out[1] = static_cast<unsigned char>(n);
}

int get_length(const unsigned char* in)
{
    return in[0] << 8 | in[1];
}

// What a proof signs: the context, the signer's role and both records in
// role order, so that it holds for this stream and this direction only.
void signed_bytes(const stream_crypto* c, bool signer_lower, unsigned char out[SIGNED_SIZE])
{
    std::memcpy(out, PROOF_CONTEXT, sizeof PROOF_CONTEXT);
    out[sizeof PROOF_CONTEXT] = signer_lower ? 0 : 1;
    // Both ends order the two records by offer key in the same way, so signer and verifier build
    // identical bytes.
    const unsigned char* low = c->records[c->lower ? 0 : 1];
    const unsigned char* high = c->records[c->lower ? 1 : 0];
    std::memcpy(out + sizeof PROOF_CONTEXT + 1, low, HANDSHAKE_SIZE);
    std::memcpy(out + sizeof PROOF_CONTEXT + 1 + HANDSHAKE_SIZE, high, HANDSHAKE_SIZE);
}

// The two directions' keys; the secret half of the offer is wiped. False
// for a peer key that gives no secret (a point of small order).
bool derive_keys(stream_crypto* c, const unsigned char* peer_public, unsigned char* tx_key)
{
    // The roles are opposite on the two ends, so our tx key equals the peer's rx key.
    const int rc = c->lower ? crypto_kx_client_session_keys(c->rx_key, tx_key, c->kx_public,
                                                            c->kx_secret, peer_public)
                            : crypto_kx_server_session_keys(c->rx_key, tx_key, c->kx_public,
                                                            c->kx_secret, peer_public);
    // Wiped whether or not derivation worked, so a failed session cannot be keyed again.
    sodium_memzero(c->kx_secret, sizeof c->kx_secret);
    return rc == 0;
}

// A record ending at `out`; the length in front, the sealed text behind.
int seal_into(stream_crypto* c, const unsigned char* text, int n, unsigned char* out)
{
    unsigned long long sealed = 0;
    // The push adds SEALED_ABYTES: 100 plain bytes give 117 sealed, a 119-byte record.
    crypto_secretstream_xchacha20poly1305_push(&c->tx, out + SEALED_HEAD, &sealed, text,
                                               static_cast<unsigned long long>(n), nullptr, 0,
                                               crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    put_length(out, static_cast<int>(sealed));
    return SEALED_HEAD + static_cast<int>(sealed);
}

// Opens a whole record of `size` sealed bytes into c->text.
seal_fault unseal(stream_crypto* c, const unsigned char* sealed, int size, int* len)
{
    unsigned long long plain = 0;
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(&c->rx, c->text, &plain, &tag, sealed,
                                                   static_cast<unsigned long long>(size),
                                                   nullptr, 0) != 0)
        return seal_fault::bad_record;
    // An authenticated record with any tag but a message still fails.
    if (tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE)
        return seal_fault::bad_tag;
    *len = static_cast<int>(plain);
    return seal_fault::none;
}

bool length_ok(int size)
{
    // At least one plain byte: 17 is refused, 18 through 16401 are accepted.
    return size > SEALED_ABYTES && size <= SEALED_TEXT_MAX + SEALED_ABYTES;
}

void sign_with_identity(unsigned char sig[IDENTITY_SIG_SIZE], const unsigned char* msg,
                        std::size_t n)
{
    identity_sign(sig, msg, n);
}

}  // namespace

proof_signer local_signer()
{
    return {identity_public_key(), sign_with_identity};
}

const char* seal_fault_text(seal_fault fault)
{
    switch (fault) {
    case seal_fault::none:
        return "no fault";
    case seal_fault::reflected:
        return "its handshake came back reflected";
    case seal_fault::bad_offer:
        return "its offer key is unusable";
    case seal_fault::bad_length:
        return "a record had an impossible length";
    case seal_fault::bad_record:
        return "a record failed authentication";
    case seal_fault::bad_tag:
        return "a record ended the stream unexpectedly";
    case seal_fault::bad_proof:
        return "its proof of identity failed";
    }
    return "an unknown fault";
}

bool offers_encryption(const unsigned char record[HANDSHAKE_SIZE])
{
    return record[offsetof(param_block, protocol)] == PROTO_CURRENT &&
           record[OFFER_FLAG_AT] == OFFER_VERSION;
}

stream_crypto* make_offer(unsigned char record[HANDSHAKE_SIZE])
{
    auto* c = static_cast<stream_crypto*>(get_mem(sizeof(stream_crypto)));
    // Zeroes in_have and every buffer before use.
    std::memset(c, 0, sizeof *c);
    c->state = phase::offered;
    crypto_kx_keypair(c->kx_public, c->kx_secret);
    // Bytes 20..63 are zeroed first, so the bytes the wire leaves zero really are zero.
    std::memset(record + OFFER_FLAG_AT, 0, HANDSHAKE_SIZE - OFFER_FLAG_AT);
    record[OFFER_FLAG_AT] = OFFER_VERSION;
    std::memcpy(record + OFFER_KEY_AT, c->kx_public, OFFER_KEY_SIZE);
    // Copied after the offer is written, so the proof signs the record as sent.
    std::memcpy(c->records[0], record, HANDSHAKE_SIZE);
    return c;
}

seal_fault open_session(stream_crypto* c, const unsigned char peer_record[HANDSHAKE_SIZE],
                        const proof_signer& signer, unsigned char opening[OPENING_SIZE])
{
    const unsigned char* peer_public = peer_record + OFFER_KEY_AT;
    const int order = std::memcmp(c->kx_public, peer_public, OFFER_KEY_SIZE);
    // Equal keys mean our own record came back. Calling twice also ends here, because the phase is
    // no longer offered.
    if (c->state != phase::offered || order == 0) {
        c->state = phase::dead;
        return seal_fault::reflected;
    }
    // The byte-wise lower key is the key exchange's client on both ends.
    c->lower = order < 0;
    std::memcpy(c->records[1], peer_record, HANDSHAKE_SIZE);
    unsigned char tx_key[crypto_kx_SESSIONKEYBYTES];
    if (!derive_keys(c, peer_public, tx_key)) {
        c->state = phase::dead;
        return seal_fault::bad_offer;
    }
    // The opening begins with our push header, so the peer can init its pull.
    crypto_secretstream_xchacha20poly1305_init_push(&c->tx, opening, tx_key);
    sodium_memzero(tx_key, sizeof tx_key);

    unsigned char proof[PROOF_SIZE];
    unsigned char msg[SIGNED_SIZE];
    signed_bytes(c, c->lower, msg);
    // The proof is our identity key followed by our signature over the bytes signed with our role.
    std::memcpy(proof, signer.key, IDENTITY_KEY_SIZE);
    signer.sign(proof + IDENTITY_KEY_SIZE, msg, sizeof msg);
    // Sealed right after the header: 24 + 2 + 96 + 17 = OPENING_SIZE, 139 bytes.
    seal_into(c, proof, PROOF_SIZE, opening + STREAM_HEADER_SIZE);
    c->state = phase::keyed;
    return seal_fault::none;
}

seal_fault take_opening(stream_crypto* c, const unsigned char opening[OPENING_SIZE],
                        unsigned char peer_key[IDENTITY_KEY_SIZE])
{
    if (c->state != phase::keyed)
        return seal_fault::bad_record;
    // Set before any check, so every early return below leaves the session dead.
    c->state = phase::dead;   // until the proof holds
    const int rc = crypto_secretstream_xchacha20poly1305_init_pull(&c->rx, opening, c->rx_key);
    // The rx key is needed only for the pull init, so it is wiped whether or not that worked.
    sodium_memzero(c->rx_key, sizeof c->rx_key);
    if (rc != 0)
        return seal_fault::bad_record;
    const unsigned char* record = opening + STREAM_HEADER_SIZE;
    const int size = get_length(record);
    // The proof's record has one fixed size, 96 + 17 = 113.
    if (size != PROOF_SIZE + SEALED_ABYTES)
        return seal_fault::bad_length;
    int len = 0;
    if (seal_fault f = unseal(c, record + SEALED_HEAD, size, &len); f != seal_fault::none)
        return f;
    unsigned char msg[SIGNED_SIZE];
    // Built with the peer's role, the opposite of ours, as the peer signed it.
    signed_bytes(c, !c->lower, msg);
    // The sealed proof carries the key in its first 32 bytes and the signature in the next 64.
    if (!identity_verify(c->text + IDENTITY_KEY_SIZE, msg, sizeof msg, c->text))
        return seal_fault::bad_proof;
    std::memcpy(peer_key, c->text, IDENTITY_KEY_SIZE);
    sodium_memzero(c->text, PROOF_SIZE);
    c->state = phase::open;
    return seal_fault::none;
}

int seal_record(stream_crypto* c, const unsigned char* text, int n, unsigned char* out)
{
    return seal_into(c, text, n, out);
}

int open_record(stream_crypto* c, const unsigned char** in, int* n, unsigned char** text,
                int* len, seal_fault* fault)
{
    if (c->state != phase::open) {
        *fault = seal_fault::bad_record;
        return -1;
    }
    while (*n > 0) {
        // The length first, then exactly the record it announces.
        const int want = c->in_have < SEALED_HEAD ? SEALED_HEAD : SEALED_HEAD + get_length(c->in);
        const int take = want - c->in_have < *n ? want - c->in_have : *n;
        std::memcpy(c->in + c->in_have, *in, static_cast<std::size_t>(take));
        c->in_have += take;
        *in += take;
        *n -= take;
        // The length is checked once its two bytes are in, before any body byte is copied.
        if (c->in_have == SEALED_HEAD && !length_ok(get_length(c->in))) {
            c->state = phase::dead;
            *fault = seal_fault::bad_length;
            return -1;
        }
        if (c->in_have < SEALED_HEAD || c->in_have < SEALED_HEAD + get_length(c->in))
            continue;
        // Reset before unsealing, so the next record starts empty whatever the result.
        c->in_have = 0;
        *fault = unseal(c, c->in + SEALED_HEAD, get_length(c->in), len);
        if (*fault != seal_fault::none) {
            c->state = phase::dead;
            return -1;
        }
        *text = c->text;
        return 1;
    }
    return 0;
}

param_block* pending_param(stream_crypto* c)
{
    // Stored by the caller before the opening is sent and read back once the proof holds.
    return &c->peer_param;
}

bool session_open(const stream_crypto* c)
{
    return c && c->state == phase::open;
}

void free_crypto(stream_crypto* c)
{
    if (!c)
        return;
    // Wipes the secretstream states, buffers and any keys left.
    sodium_memzero(c, sizeof *c);
    std::free(c);
}
