// Who the local user is to other murmos, and who they were to us: the
// user's long-term signing key pair, kept in the data folder, and the keys
// of peers remembered per user@host on first contact (as ssh's known hosts).
//
// The data folder is $MURMO_HOME when set, else $XDG_DATA_HOME/murmo, else
// ~/.local/share/murmo; it is made with mode 0700 when missing. It holds
// `identity` (the key pair) and `known_keys` (the peers' keys), both mode
// 0600 and replaced whole through a temporary file; a file that cannot be
// read is never written over.
#pragma once

#include <cstddef>
#include <string>

constexpr int IDENTITY_KEY_SIZE = 32;   // public signing key (Ed25519)
constexpr int IDENTITY_SIG_SIZE = 64;   // a detached signature
constexpr int FINGERPRINT_SIZE = 44;    // a fingerprint's text and its NUL
constexpr int SHORT_FINGERPRINT_LEN = 8;   // the fingerprint's start, shown in lists

// Loads the user's key pair, making it on first use; once loaded, later
// calls do nothing. 0, or -1 with the reason in *why (a damaged key file is
// never overwritten). A key that cannot be kept (a read-only data folder)
// serves this run only: 0, with that warning in *why.
int load_identity(std::string* why);
// The loaded public key (load_identity must have succeeded).
const unsigned char* identity_public_key();
// Signs n bytes of msg with the user's secret key.
void identity_sign(unsigned char sig[IDENTITY_SIG_SIZE], const unsigned char* msg, std::size_t n);
bool identity_verify(const unsigned char sig[IDENTITY_SIG_SIZE], const unsigned char* msg,
                     std::size_t n, const unsigned char key[IDENTITY_KEY_SIZE]);
// The printable fingerprint of a public key: base64 of its BLAKE2b-256
// hash, 43 characters.
std::string fingerprint(const unsigned char key[IDENTITY_KEY_SIZE]);
// Its first SHORT_FINGERPRINT_LEN characters, for a list on the screen.
std::string short_fingerprint(const char* fp);

enum class key_verdict {
    first_contact,   // not known before: now remembered (or could not be: *why says so)
    known,           // the key remembered for this peer
    changed,         // another key is remembered: *old_fp is its fingerprint
    unusable,        // the known-keys file cannot be read: *why says why
};
// The fingerprint of the key remembered for `who`; "" when none is (or the
// file cannot be read). Nothing is remembered by asking.
std::string known_fingerprint(const char* who);
// Checks a peer's key against the one remembered for `who` (user@host).
key_verdict check_peer_key(const char* who, const unsigned char key[IDENTITY_KEY_SIZE],
                           std::string* old_fp, std::string* why);
// Forgets the key remembered for `who`, so that the next contact is a first
// contact. The number of keys forgotten (0: none was known), with the
// fingerprint of the first in *old_fp; or -1 with the reason in *why.
int forget_peer_key(const char* who, std::string* old_fp, std::string* why);

// Where the files are (for messages): "" when there is no data folder.
std::string identity_path();
std::string known_keys_path();

// Streams that cannot be encrypted are refused ("set private-only on").
extern bool require_private;

// Forgets the loaded key pair and the option (for tests).
void reset_identity();
