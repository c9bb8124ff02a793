/*
 * Keeps one SipHash key in module state, drawn from getrandom by new_hash_key at start-up or on
 * the first keyed_hash call, and folds libsodium's short-hash output into one 64-bit number.
 */
#include "daemon/keyed_hash.h"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <cstddef>

#include "daemon/log.h"

static unsigned char key[crypto_shorthash_KEYBYTES];
static bool have_key = false;

void new_hash_key()
{
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked, so the loop runs until the key is full; EINTR
    // retries, any other error ends the daemon.
    while (got < sizeof key) {
        ssize_t n = getrandom(key + got, sizeof key - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fatal("getrandom: %m (no random key for the table)");
        }
        got += static_cast<std::size_t>(n);
    }
    have_key = true;
}

std::uint64_t keyed_hash(const void* data, std::size_t len)
{
    if (!have_key)
        new_hash_key();
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, static_cast<const unsigned char*>(data), len, key);
    std::uint64_t h = 0;
    for (unsigned char b : out)
        h = h << 8 | b;
    return h;
}
