// Shared pieces of the fuzz targets: nothing a target does may reach the
// network, so the process gets a network namespace of its own where it can,
// host lookups only understand dotted quads, and datagrams sent with
// sendto() are handed to a hook instead of the kernel.
#pragma once

#include <sys/socket.h>

#include <cstddef>

// Called for every sendto(); returns what sendto() returns.
using sendto_hook_fn = long (*)(int fd, const void* buf, std::size_t len, const sockaddr* to);
extern sendto_hook_fn sendto_hook;

// A network namespace of our own (best effort: needs root).
void isolate_network();

// Reads `size` bytes of input as a list of length-prefixed records: one
// length byte, then that many bytes (cut short at the end of the input).
struct record_reader {
    const unsigned char* data;
    std::size_t size;
    std::size_t pos = 0;
    bool next(const unsigned char** rec, std::size_t* len);
};

// Everything still readable on `fd`, without waiting; returns the count.
std::size_t drain_fd(int fd);

// Aborts with `what` when `ok` is false: a property the fuzzer broke.
void fuzz_check(bool ok, const char* what);
