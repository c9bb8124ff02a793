// Who the local user is to other murmos, and who they were to us: the
// user's long-term signing key pair, kept in the data folder, and the keys
// of peers remembered per user@host on first contact (as ssh's known hosts).
//
// The data folder is $MURMO_HOME when set, else $XDG_DATA_HOME/murmo, else
// ~/.local/share/murmo.
#pragma once

#include <cstddef>
#include <string>

constexpr int IDENTITY_KEY_SIZE = 32;   // public signing key (Ed25519)
constexpr int IDENTITY_SIG_SIZE = 64;   // a detached signature
constexpr int FINGERPRINT_SIZE = 44;    // a fingerprint's text and its NUL

// Loads the user's key pair, making it on first use. 0, or -1 with the
// reason in *why (a damaged key file is never overwritten).
int load_identity(std::string* why);
// The loaded public key (load_identity must have succeeded).
const unsigned char* identity_public_key();
// Signs n bytes of msg with the user's secret key.
void identity_sign(unsigned char sig[IDENTITY_SIG_SIZE], const unsigned char* msg, std::size_t n);
bool identity_verify(const unsigned char sig[IDENTITY_SIG_SIZE], const unsigned char* msg,
                     std::size_t n, const unsigned char key[IDENTITY_KEY_SIZE]);
// The printable fingerprint of a public key.
std::string fingerprint(const unsigned char key[IDENTITY_KEY_SIZE]);

enum class key_verdict {
    first_contact,   // not known before: now remembered (or could not be: *why says so)
    known,           // the key remembered for this peer
    changed,         // another key is remembered: *old_fp is its fingerprint
    unusable,        // the known-keys file cannot be read: *why says why
};
// Checks a peer's key against the one remembered for `who` (user@host).
key_verdict check_peer_key(const char* who, const unsigned char key[IDENTITY_KEY_SIZE],
                           std::string* old_fp, std::string* why);
