// Bounded host look-ups through c-ares, with a small cache.
#include "client/daemon_client/resolver.h"

#include <arpa/inet.h>
#include <ares.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/select.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// An entry for the addresses of `name`, none yet.
cached* new_forward(const char* name)
{
    cached* c = new_entry();
    c->forward = true;
    std::strcpy(c->name, name);
    return c;
}

// A channel with our time limit that asks the hosts file, then the name
// servers, and tells `watch` of the sockets it opens and closes.
bool init_ares_channel(ares_channel* ch, ares_sock_state_cb watch)
{
    if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS)
        return false;
    ares_options opts{};
    opts.timeout = timing.resolve_limit_ms / 2 > 0 ? timing.resolve_limit_ms / 2 : 1;
    opts.tries = 2;
    char lookups[] = "fb";
    opts.lookups = lookups;
    opts.sock_state_cb = watch;
    const int mask =
        ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS | ARES_OPT_SOCK_STATE_CB;
    return ares_init_options(ch, &opts, mask) == ARES_SUCCESS;
}

void keep_addresses(cached* into, int status, const hostent* host)
{
    if (status != ARES_SUCCESS || !host || host->h_addrtype != AF_INET || host->h_length != 4)
        return;
    for (char** a = host->h_addr_list; *a && into->count < RESOLVE_MAX_ADDRS; ++a)
        std::memcpy(&into->addrs[into->count++], *a, 4);
}

void keep_name(cached* into, int status, const hostent* host)
{
    if (status == ARES_SUCCESS && host && host->h_name) {
        std::strncpy(into->name, host->h_name, NAME_MAX_LEN - 1);
        into->name[NAME_MAX_LEN - 1] = '\0';
    }
}

// The one channel, made on first use: its sockets are watched by the
// dispatcher and its time-outs are one of its timers; at start-up,
// before the loop runs, resolve_hosts runs it in place.
ares_channel channel;
bool channel_ready;
int later_pending;   // look-ups started and not answered

// The name of an address being looked up, and who waits for it.
struct later_query {
    std::uint32_t address;
    std::vector<std::pair<lookup_done, std::uint32_t>> waiters;   // done, tag
    bool starting;   // still inside ares_gethostbyaddr
    bool answered;
};
std::list<later_query*> names_later;

void serve_later_read(int fd)
{
    ares_process_fd(channel, fd, ARES_SOCKET_BAD);
}

void serve_later_write(int fd)
{
    ares_process_fd(channel, ARES_SOCKET_BAD, fd);
}

void watch_later_socket(void*, ares_socket_t fd, int readable, int writable)
{
    if (fd < 0 || fd >= MAX_FDS)
        return;
    if (readable)
        add_fd(fd, serve_later_read);
    else if (fd_registered(fd))
        remove_fd(fd);
    if (writable)
        add_write_fd(fd, serve_later_write);
    else if (write_fd_registered(fd))
        remove_write_fd(fd);
}

// A name being looked up beside the loop, and who waits for it. Past
// its deadline the waiters are told that the host is unknown, as a waiting
// look-up would be, and the answer that comes later is dropped.
struct forward_later {
    std::string name;
    std::vector<std::function<void()>> waiters;
    long deadline_ms;
    bool starting;   // still inside ares_gethostbyname
    bool answered;
    bool abandoned;  // the waiters have been told: no answer in time
};
std::list<forward_later*> forwards_later;

forward_later* pending_forward(const char* name)
{
    for (forward_later* q : forwards_later)
        if (!q->abandoned && q->name == name)
            return q;
    return nullptr;
}

void tell_waiters(forward_later* q)
{
    const std::vector<std::function<void()>> waiters = std::move(q->waiters);
    q->waiters.clear();
    for (const auto& done : waiters)
        done();
}

void got_addresses_later(void* arg, int status, int, hostent* host)
{
    auto* q = static_cast<forward_later*>(arg);
    if (status == ARES_EDESTRUCTION) {   // the channel is being closed
        forwards_later.remove(q);
        delete q;
        return;
    }
    q->answered = true;
    if (!q->abandoned)
        keep_addresses(new_forward(q->name.c_str()), status, host);
    if (q->starting)
        return;   // the answer was at hand: resolve_host_later says so
    forwards_later.remove(q);
    later_pending--;
    tell_waiters(q);
    delete q;
}

// A look-up past its deadline: the host is unknown for now.
void give_up_overdue()
{
    const long now_ms = monotonic_ms();
    for (forward_later* q : forwards_later) {
        if (q->abandoned || q->deadline_ms > now_ms)
            continue;
        q->abandoned = true;
        new_forward(q->name.c_str());   // kept: unknown for now
        tell_waiters(q);
        return give_up_overdue();   // the waiters may have changed the list
    }
}

long later_next_ms()
{
    if (!channel_ready || later_pending == 0)
        return -1;
    long next = -1;
    timeval tv;
    if (ares_timeout(channel, nullptr, &tv))
        next = tv.tv_sec * 1000L + tv.tv_usec / 1000 + 1;
    const long now_ms = monotonic_ms();
    for (const forward_later* q : forwards_later) {
        if (q->abandoned)
            continue;
        const long left = q->deadline_ms > now_ms ? q->deadline_ms - now_ms : 0;
        if (next < 0 || left < next)
            next = left;
    }
    return next;
}

void later_expire()
{
    if (channel_ready && later_pending > 0)
        ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    give_up_overdue();
}

bool open_channel()
{
    if (channel_ready)
        return true;
    if (!init_ares_channel(&channel, watch_later_socket))
        return false;
    channel_ready = true;
    add_timer(later_next_ms, later_expire);
    return true;
}

void got_name_later(void* arg, int status, int, hostent* host)
{
    auto* q = static_cast<later_query*>(arg);
    if (status == ARES_EDESTRUCTION) {   // the channel is being closed
        names_later.remove(q);
        delete q;
        return;
    }
    cached* c = new_entry();
    c->count = 1;
    c->addrs[0] = q->address;
    keep_name(c, status, host);
    q->answered = true;
    if (q->starting)
        return;   // the answer was at hand: resolve_name_later says so
    names_later.remove(q);
    later_pending--;
    for (const auto& [done, tag] : q->waiters)
        done(tag);
    delete q;
}

// The hosts file's answer for `name`, kept like any other; null when the
// file does not name it.
const cached* from_hosts_file(const char* name)
{
    hostent* host = nullptr;
    if (!open_channel() ||
        ares_gethostbyname_file(channel, name, AF_INET, &host) != ARES_SUCCESS)
        return nullptr;
    cached* c = new_forward(name);
    keep_addresses(c, ARES_SUCCESS, host);
    ares_free_hostent(host);
    return c;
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

int known_host(const char* name, std::uint32_t* addrs, int max)
{
    if (!name || !*name || std::strlen(name) >= NAME_MAX_LEN)
        return 0;
    in_addr dotted;
    if (inet_pton(AF_INET, name, &dotted) == 1) {
        if (max > 0)
            addrs[0] = dotted.s_addr;
        return max > 0 ? 1 : 0;
    }
    const cached* c = find_forward(name);
    if (!c && timing.resolve_limit_ms <= 0)
        return 0;
    if (!c && !(c = from_hosts_file(name)))
        return -1;
    int n = 0;
    for (; n < c->count && n < max; ++n)
        addrs[n] = c->addrs[n];
    return n;
}

bool resolve_host_later(const char* name, std::function<void()> done)
{
    std::uint32_t scratch[RESOLVE_MAX_ADDRS];
    if (known_host(name, scratch, RESOLVE_MAX_ADDRS) >= 0 || !open_channel())
        return false;
    if (forward_later* q = pending_forward(name)) {
        q->waiters.push_back(std::move(done));
        return true;
    }
    auto* q = new forward_later{name, {std::move(done)},
                                monotonic_ms() + timing.resolve_limit_ms, true, false, false};
    ares_gethostbyname(channel, name, AF_INET, got_addresses_later, q);
    if (q->answered) {
        delete q;
        return false;
    }
    q->starting = false;
    forwards_later.push_back(q);
    later_pending++;
    return true;
}

void resolve_hosts(const char* const* names, int count)
{
    const auto left = std::make_shared<int>(0);
    for (int i = 0; i < count; ++i)
        if (resolve_host_later(names[i], [left] { --*left; }))
            ++*left;
    // The loop's part, played in place: every look-up ends by its deadline.
    while (*left > 0) {
        const long wait = later_next_ms();
        if (wait < 0)
            break;
        fd_set readers, writers;
        FD_ZERO(&readers);
        FD_ZERO(&writers);
        const int nfds = ares_fds(channel, &readers, &writers);
        timeval tv{wait / 1000, static_cast<suseconds_t>(wait % 1000 * 1000)};
        if (select(nfds, &readers, &writers, nullptr, &tv) < 0 && errno != EINTR)
            break;
        ares_process(channel, &readers, &writers);
        give_up_overdue();
    }
}

int resolve_host(const char* name, std::uint32_t* addrs, int max)
{
    resolve_hosts(&name, 1);
    const int n = known_host(name, addrs, max);
    return n > 0 ? n : 0;
}

bool resolve_name_later(std::uint32_t address, lookup_done done, std::uint32_t tag)
{
    if (find_reverse(address) || timing.resolve_limit_ms <= 0 || !open_channel())
        return false;
    for (later_query* q : names_later) {
        if (q->address == address) {
            q->waiters.emplace_back(done, tag);
            return true;
        }
    }
    auto* q = new later_query{address, {{done, tag}}, true, false};
    ares_gethostbyaddr(channel, &address, 4, AF_INET, got_name_later, q);
    if (q->answered) {
        delete q;
        return false;
    }
    q->starting = false;
    names_later.push_back(q);
    later_pending++;
    return true;
}

bool known_name(std::uint32_t address, char* out, std::size_t size)
{
    const cached* c = find_reverse(address);
    if (!c || size == 0)
        return false;
    std::strncpy(out, c->name, size - 1);
    out[size - 1] = '\0';
    return true;
}

bool host_has_address(const char* name, std::uint32_t known, std::uint32_t address, bool ask)
{
    if (address == known)
        return true;
    if (local_address(known))
        return local_address(address);
    std::uint32_t addrs[RESOLVE_MAX_ADDRS];
    int n = name ? known_host(name, addrs, RESOLVE_MAX_ADDRS) : 0;
    if (n < 0) {
        if (ask)
            resolve_host_later(name, [] {});
        n = 0;
    }
    for (int i = 0; i < n; ++i)
        if (addrs[i] == address)
            return true;
    return false;
}

void reset_resolver()
{
    if (channel_ready) {
        ares_destroy(channel);
        channel_ready = false;
    }
    later_pending = 0;
    for (forward_later* q : forwards_later)
        delete q;
    forwards_later.clear();
    for (later_query* q : names_later)
        delete q;
    names_later.clear();
    for (cached& c : cache)
        c = cached{};
    cache_next = 0;
}
