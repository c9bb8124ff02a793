// Bounded host look-ups through c-ares, with a small cache.
#include "client/daemon_client/resolver.h"

#include <arpa/inet.h>
#include <ares.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <poll.h>
#include <sys/select.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "client/core/dispatch.h"
#include "client/core/timing.h"
#include "client/core/user.h"

namespace {

constexpr int CACHE_SIZE = 64;
constexpr int NAME_MAX_LEN = 256;

struct cached {
    bool forward;                 // name to addresses, else address to name
    char name[NAME_MAX_LEN];
    std::uint32_t addrs[RESOLVE_MAX_ADDRS];
    int count;
    std::time_t expires;
};
cached cache[CACHE_SIZE];
int cache_next;

cached* find_forward(const char* name)
{
    const std::time_t t = std::time(nullptr);
    for (cached& c : cache)
        if (c.forward && c.expires > t && std::strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

cached* find_reverse(std::uint32_t address)
{
    const std::time_t t = std::time(nullptr);
    for (cached& c : cache)
        if (!c.forward && c.expires > t && c.count == 1 && c.addrs[0] == address)
            return &c;
    return nullptr;
}

cached* new_entry()
{
    cached* c = &cache[cache_next];
    cache_next = (cache_next + 1) % CACHE_SIZE;
    *c = cached{};
    c->expires = std::time(nullptr) + timing.resolve_cache_seconds;
    return c;
}

// One channel for the run; made on first use.
ares_channel channel;
bool channel_ready;

bool open_channel()
{
    if (channel_ready)
        return true;
    if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS)
        return false;
    ares_options opts{};
    opts.timeout = timing.resolve_limit_ms / 2 > 0 ? timing.resolve_limit_ms / 2 : 1;
    opts.tries = 2;
    char lookups[] = "fb";   // the hosts file, then the name servers
    opts.lookups = lookups;
    const int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS;
    if (ares_init_options(&channel, &opts, mask) != ARES_SUCCESS)
        return false;
    channel_ready = true;
    return true;
}

// Runs the channel until `done` is set or the limit has passed; what is
// still pending then is cancelled.
void run_channel(const bool& done)
{
    const long end = monotonic_ms() + timing.resolve_limit_ms;
    while (!done) {
        const long left = end - monotonic_ms();
        if (left <= 0)
            break;
        fd_set readers, writers;
        FD_ZERO(&readers);
        FD_ZERO(&writers);
        const int nfds = ares_fds(channel, &readers, &writers);
        if (nfds == 0)
            break;
        timeval limit{left / 1000, static_cast<suseconds_t>(left % 1000 * 1000)};
        timeval tv;
        timeval* t = ares_timeout(channel, &limit, &tv);
        if (select(nfds, &readers, &writers, nullptr, t) < 0 && errno != EINTR)
            break;
        ares_process(channel, &readers, &writers);
    }
    if (!done)
        ares_cancel(channel);
}

struct forward_query {
    bool done = false;
    cached* into;
};

void got_addresses(void* arg, int status, int, hostent* host)
{
    auto* q = static_cast<forward_query*>(arg);
    q->done = true;
    if (status != ARES_SUCCESS || !host || host->h_addrtype != AF_INET || host->h_length != 4)
        return;
    for (char** a = host->h_addr_list; *a && q->into->count < RESOLVE_MAX_ADDRS; ++a)
        std::memcpy(&q->into->addrs[q->into->count++], *a, 4);
}

struct reverse_query {
    bool done = false;
    cached* into;
};

void got_name(void* arg, int status, int, hostent* host)
{
    auto* q = static_cast<reverse_query*>(arg);
    q->done = true;
    if (status == ARES_SUCCESS && host && host->h_name) {
        std::strncpy(q->into->name, host->h_name, NAME_MAX_LEN - 1);
        q->into->name[NAME_MAX_LEN - 1] = '\0';
    }
}

// Every address of this machine's interfaces.
bool local_address(std::uint32_t address)
{
    if ((ntohl(address) >> 24) == 127 || address == me->host_addr)
        return true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) < 0)
        return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            found = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address;
    freeifaddrs(list);
    return found;
}

}  // namespace

int resolve_host(const char* name, std::uint32_t* addrs, int max)
{
    if (!name || !*name || std::strlen(name) >= NAME_MAX_LEN)
        return 0;
    in_addr dotted;
    if (inet_pton(AF_INET, name, &dotted) == 1) {
        if (max > 0)
            addrs[0] = dotted.s_addr;
        return max > 0 ? 1 : 0;
    }
    cached* c = find_forward(name);
    if (!c) {
        if (timing.resolve_limit_ms <= 0 || !open_channel())
            return 0;
        c = new_entry();
        c->forward = true;
        std::strcpy(c->name, name);
        forward_query q;
        q.into = c;
        ares_gethostbyname(channel, name, AF_INET, got_addresses, &q);
        run_channel(q.done);
    }
    int n = 0;
    for (; n < c->count && n < max; ++n)
        addrs[n] = c->addrs[n];
    return n;
}

bool resolve_name(std::uint32_t address, char* out, std::size_t size)
{
    cached* c = find_reverse(address);
    if (!c) {
        if (timing.resolve_limit_ms <= 0 || !open_channel())
            return false;
        c = new_entry();
        c->count = 1;
        c->addrs[0] = address;
        reverse_query q;
        q.into = c;
        ares_gethostbyaddr(channel, &address, 4, AF_INET, got_name, &q);
        run_channel(q.done);
    }
    if (!c->name[0] || size == 0)
        return false;
    std::strncpy(out, c->name, size - 1);
    out[size - 1] = '\0';
    return true;
}

bool host_has_address(const char* name, std::uint32_t known, std::uint32_t address)
{
    if (address == known)
        return true;
    if (local_address(known))
        return local_address(address);
    std::uint32_t addrs[RESOLVE_MAX_ADDRS];
    const int n = resolve_host(name, addrs, RESOLVE_MAX_ADDRS);
    for (int i = 0; i < n; ++i)
        if (addrs[i] == address)
            return true;
    return false;
}

void reset_resolver()
{
    for (cached& c : cache)
        c = cached{};
    cache_next = 0;
}
