/*
 * Shared helpers for the fuzz targets. The sendto, getaddrinfo, freeaddrinfo and getnameinfo
 * defined here replace the C library's, so no datagram goes out and no name is looked up; a target
 * sets sendto_hook to see each send. record_reader splits an input into length-prefixed records.
 * drain_fd empties a socket without blocking. fuzz_check reports a broken property through the
 * sanitizer summary and aborts.
 */
#include "fuzz_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

sendto_hook_fn sendto_hook = nullptr;

// These definitions take the place of the C library's for the whole
// program (the sanitizers' own wrappers are weak).
extern "C" ssize_t sendto(int fd, const void* buf, size_t len, int, const sockaddr* to, socklen_t)
{
    // With no hook, every send is reported as fully written, though nothing goes out.
    if (sendto_hook)
        return sendto_hook(fd, buf, len, to);
    return static_cast<ssize_t>(len);
}

extern "C" int getaddrinfo(const char* node, const char*, const addrinfo* hints, addrinfo** res)
{
    in_addr a;
    if (!node || inet_pton(AF_INET, node, &a) != 1)
        return EAI_NONAME;
    // calloc leaves ai_next null, so the list has one entry; freeaddrinfo frees both blocks.
    auto* sa = static_cast<sockaddr_in*>(std::calloc(1, sizeof(sockaddr_in)));
    auto* ai = static_cast<addrinfo*>(std::calloc(1, sizeof(addrinfo)));
    sa->sin_family = AF_INET;
    sa->sin_addr = a;
    ai->ai_family = AF_INET;
    ai->ai_socktype = hints ? hints->ai_socktype : SOCK_STREAM;
    ai->ai_addrlen = sizeof(sockaddr_in);
    ai->ai_addr = reinterpret_cast<sockaddr*>(sa);
    *res = ai;
    return 0;
}

extern "C" void freeaddrinfo(addrinfo* res)
{
    while (res) {
        addrinfo* next = res->ai_next;
        std::free(res->ai_addr);
        std::free(res);
        res = next;
    }
}

extern "C" int getnameinfo(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int)
{
    return EAI_NONAME;
}

void isolate_network()
{
    if (unshare(CLONE_NEWNET) != 0)
        std::fprintf(stderr, "fuzz: no network namespace of our own (%s); sendto and host "
                             "lookups are stubbed all the same\n", std::strerror(errno));
}

bool record_reader::next(const unsigned char** rec, std::size_t* len)
{
    if (pos >= size)
        return false;
    // A length byte is clamped to what is left: for bytes {5, 'a', 'b'} the record is "ab", and
    // the next call returns false.
    std::size_t n = data[pos++];
    if (n > size - pos)
        n = size - pos;
    *rec = data + pos;
    *len = n;
    pos += n;
    return true;
}

std::size_t drain_fd(int fd)
{
    std::size_t total = 0;
    char buf[4096];
    for (;;) {
        // Stops at the first empty or failed receive, which includes EAGAIN when nothing is
        // waiting.
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

// Written where the sanitizers report, which stays open when the runs
// close the target's standard error (-close_fd_mask=2).
extern "C" void __sanitizer_report_error_summary(const char* error_summary);

void fuzz_check(bool ok, const char* what)
{
    if (ok)
        return;
    std::string text = std::string("fuzz: broken: ") + what;
    __sanitizer_report_error_summary(text.c_str());
    std::abort();
}
