// A peer's stream made private: offer, opening, the peer's key, records.
#include "client/peer/secure_stream.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/core/ending.h"
#include "client/core/error.h"
#include "client/peer/call_status.h"
#include "client/peer/identity.h"
#include "client/peer/leaving.h"
#include "client/peer/party.h"
#include "client/peer/peer_queue.h"
#include "client/peer/peer_stream.h"
#include "client/peer/stream_crypto.h"
#include "client/screen/window.h"

namespace {

unsigned char sealed_buf[SEALED_MAX];
// The records one read completes: the rest of one begun before, then at
// most a read's worth.
unsigned char plain_buf[SEALED_TEXT_MAX + READ_BUF_SIZE];
std::string first_contact_line;   // shown once the connection completes; "": none

bool streams_kept_clear()
{
    const char* clear = std::getenv(CLEAR_STREAMS_ENV);
    return clear && *clear && std::strcmp(clear, "0") != 0;
}

// The party's name as the known-keys file remembers it.
std::string party_name(const user_record* user)
{
    return std::string(user->user_name) + "@" + user->host_str;
}

// Ends the stream with `line` in the local window and in the error box
// (loud, and it keeps murmo open to be read when nobody else is there): a
// connected party keeps its window (what it said before stays), a party in
// its first exchange goes, a call that failed.
void close_with(user_record* user, const std::string& line)
{
    if (is_connected(user)) {
        party_left(user);
    } else {
        note_call_failed();
        free_user(user);
    }
    call_line(line.c_str());
    errno = 0;
    show_error(line.c_str());
}

void close_for_fault(user_record* user, seal_fault fault)
{
    close_with(user, std::string(user->full_name) + ": " + seal_fault_text(fault) +
                         "; the stream is closed");
}

// Another key than the one remembered: refused loudly, both fingerprints
// in the error box (a line each, to fit), what to do in the local window.
void refuse_changed_key(user_record* user, const std::string& old_fp, const std::string& new_fp)
{
    const std::string who = party_name(user);
    errno = 0;
    show_error((who + ": KEY CHANGED, now " + new_fp).c_str());
    show_error((who + ": remembered was " + old_fp).c_str());
    close_with(user, who + ": KEY CHANGED, refused; if expected: murmo --forget-key " + who);
}

// The verdict on the peer's key: true when the stream may go on.
bool accept_peer_key(user_record* user, const unsigned char* key)
{
    const std::string fp = fingerprint(key);
    std::string old_fp, why;
    switch (check_peer_key(party_name(user).c_str(), key, &old_fp, &why)) {
    case key_verdict::known:
        break;
    case key_verdict::first_contact:
        // Remembered quietly (the user list shows the fingerprint); a key
        // that could not be remembered is worth a line.
        if (!why.empty())
            first_contact_line =
                std::string(user->full_name) + ": key " + fp + " not remembered: " + why;
        break;
    case key_verdict::changed:
        refuse_changed_key(user, old_fp, fp);
        return false;
    case key_verdict::unusable:
        close_with(user, std::string(user->full_name) + ": " + why + "; the stream is closed");
        return false;
    }
    user->stream.secured = 1;
    std::snprintf(user->stream.peer_fingerprint, sizeof user->stream.peer_fingerprint, "%s",
                  fp.c_str());
    retitle_term(user);
    return true;
}

// A party whose key is remembered spoke encrypted before: a clear stream
// now is an older murmo or plain talk, or someone on the path who removed
// the offer. Said loudly; private-only refuses such streams.
void warn_if_known(user_record* user)
{
    const std::string who = party_name(user);
    const std::string fp = known_fingerprint(who.c_str());
    if (fp.empty())
        return;
    errno = 0;
    show_error((who + ": NOT ENCRYPTED, though its key " + short_fingerprint(fp.c_str()) +
                " is known").c_str());
    show_error("an older murmo, plain talk, or someone on the path; private-only refuses it");
}

}  // namespace

void offer_encryption(user_record* user, unsigned char* record)
{
    free_secure_stream(user);
    std::string why;
    if (streams_kept_clear() || load_identity(&why) != 0)
        return;
    user->stream.crypto = make_offer(record);
}

bool clear_stream_allowed(user_record* user)
{
    if (!require_private) {
        warn_if_known(user);
        return true;
    }
    close_with(user, std::string(user->full_name) +
                         " cannot encrypt (plain talk or older murmo): refused by private-only");
    return false;
}

stream_start start_secure_stream(user_record* user, const unsigned char* record,
                                 const param_block& param)
{
    stream_crypto* c = user->stream.crypto;
    if (!c || !offers_encryption(record)) {
        free_secure_stream(user);
        return clear_stream_allowed(user) ? stream_start::clear : stream_start::refused;
    }
    unsigned char opening[OPENING_SIZE];
    if (seal_fault f = open_session(c, record, local_signer(), opening); f != seal_fault::none) {
        close_for_fault(user, f);
        return stream_start::refused;
    }
    *pending_param(c) = param;
    peer_write_clear(user, opening, sizeof opening);
    return stream_start::proving;
}

bool take_peer_opening(user_record* user, const unsigned char* opening, param_block* param)
{
    stream_crypto* c = user->stream.crypto;
    unsigned char key[IDENTITY_KEY_SIZE];
    const seal_fault f = c ? take_opening(c, opening, key) : seal_fault::bad_record;
    if (f != seal_fault::none) {
        close_for_fault(user, f);
        return false;
    }
    if (!accept_peer_key(user, key))
        return false;
    *param = *pending_param(c);
    return true;
}

void say_stream_secured(user_record*)
{
    if (first_contact_line.empty())
        return;
    call_line(first_contact_line.c_str());
    first_contact_line.clear();
}

int write_sealed(user_record* user, const void* data, std::size_t n)
{
    stream_crypto* c = user->stream.crypto;
    if (!session_open(c))
        return 0;   // the peer is not known yet: nothing of ours goes
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const int chunk = n < SEALED_TEXT_MAX ? static_cast<int>(n) : SEALED_TEXT_MAX;
        const int len = seal_record(c, p, chunk, sealed_buf);
        const int rc = peer_write_clear(user, sealed_buf, static_cast<std::size_t>(len));
        if (rc != 0)
            return rc;
        p += chunk;
        n -= static_cast<std::size_t>(chunk);
    }
    return 0;
}

void read_sealed(user_record* user, const unsigned char* data, int n, bool hold)
{
    // The plain bytes of every record this read completes, worked through
    // at once as a read of a clear stream is.
    int plain_len = 0;
    unsigned char* text = nullptr;
    int len = 0;
    seal_fault fault = seal_fault::none;
    int got;
    while ((got = open_record(user->stream.crypto, &data, &n, &text, &len, &fault)) == 1) {
        if (plain_len + len > static_cast<int>(sizeof plain_buf)) {   // more than a read
            take_stream_bytes(user, plain_buf, plain_len, true);
            plain_len = 0;
        }
        std::memcpy(plain_buf + plain_len, text, static_cast<std::size_t>(len));
        plain_len += len;
    }
    if (got < 0) {
        // What came before the failed record is the party's and shown.
        take_stream_bytes(user, plain_buf, plain_len, false);
        close_for_fault(user, fault);
        return;
    }
    take_stream_bytes(user, plain_buf, plain_len, hold);
}

void free_secure_stream(user_record* user)
{
    free_crypto(user->stream.crypto);
    user->stream.crypto = nullptr;
}
