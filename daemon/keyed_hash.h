// A keyed hash for the table's indexes: SipHash (libsodium's short hash)
// under a key drawn at random for each process, so that nobody outside can
// choose requests that fall into one hash chain.
#pragma once

#include <cstddef>
#include <cstdint>

// The hash of `len` bytes under this process's key (drawn on first use).
std::uint64_t keyed_hash(const void* data, std::size_t len);

// Draws a new key. Everything hashed under the old key is to be rehashed:
// only for tests, on an empty table.
void new_hash_key();
