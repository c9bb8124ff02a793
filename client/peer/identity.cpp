// A first cut: a key pair for this run only, and no memory of peers.
#include "client/peer/identity.h"

#include <sodium.h>

namespace {

unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
unsigned char secret_key[crypto_sign_SECRETKEYBYTES];

}   // namespace

int load_identity(std::string* why)
{
    if (sodium_init() < 0) {
        *why = "the cryptography library cannot start";
        return -1;
    }
    crypto_sign_keypair(public_key, secret_key);
    return 0;
}

const unsigned char* identity_public_key()
{
    return public_key;
}

void identity_sign(unsigned char sig[IDENTITY_SIG_SIZE], const unsigned char* msg, std::size_t n)
{
    crypto_sign_detached(sig, nullptr, msg, n, secret_key);
}

bool identity_verify(const unsigned char sig[IDENTITY_SIG_SIZE], const unsigned char* msg,
                     std::size_t n, const unsigned char key[IDENTITY_KEY_SIZE])
{
    return crypto_sign_verify_detached(sig, msg, n, key) == 0;
}

std::string fingerprint(const unsigned char key[IDENTITY_KEY_SIZE])
{
    unsigned char hash[32];
    crypto_generichash(hash, sizeof hash, key, IDENTITY_KEY_SIZE, nullptr, 0);
    char text[sodium_base64_ENCODED_LEN(sizeof hash, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    return text;
}

key_verdict check_peer_key(const char*, const unsigned char*, std::string*, std::string*)
{
    return key_verdict::first_contact;
}
