/*
 * Backs the name look-ups with c-ares and the hosts file. hosts_file_name answers from a map of
 * the hosts file, which is read again whenever its device, inode, size or mtime changes.
 * start_reverse_lookup queues an ares_gethostbyaddr whose callback, host_found, reports through
 * name_found. The caller drives c-ares by polling the descriptors from resolver_poll_fds, passing
 * the results to resolver_process and waiting no longer than resolver_timeout_ms. Without a
 * channel from open_resolver, every look-up reports no name at once.
 */
#include "daemon/resolver.h"

#include <arpa/inet.h>
#include <ares.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "daemon/names.h"
#include "daemon/seams.h"

namespace {

// Null until open_resolver succeeds.
ares_channel channel = nullptr;

struct watched {
    ares_socket_t fd;
    bool read, write;
};
std::vector<watched> sockets;

// c-ares calls this as a socket's interest changes. Neither readable nor writable means the socket
// is done, so it is dropped; otherwise its flags are replaced or it is added.
void socket_state(void*, ares_socket_t fd, int readable, int writable)
{
    for (auto it = sockets.begin(); it != sockets.end(); ++it) {
        if (it->fd == fd) {
            if (!readable && !writable)
                sockets.erase(it);
            else
                *it = watched{fd, readable != 0, writable != 0};
            return;
        }
    }
    if (readable || writable)
        sockets.push_back(watched{fd, readable != 0, writable != 0});
}

void host_found(void* arg, int status, int, hostent* host)
{
    // The address travels as the callback argument itself, cast through uintptr_t, so there is
    // nothing to free.
    auto addr = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(arg));
    // ARES_EDESTRUCTION: the channel is going away with the process.
    if (status == ARES_EDESTRUCTION)
        return;
    // A failure or a missing h_name reports null, that is, no name.
    const char* name = status == ARES_SUCCESS && host && host->h_name ? host->h_name : nullptr;
    name_found(addr, name);
}

// The hosts file as last read: address -> its first name.
struct hosts_names {
    // false forces a read on the next call.
    bool read = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    std::unordered_map<std::uint32_t, std::string> names;
} hosts;

bool hosts_changed(const struct stat& st)
{
    // A file replaced under the same name differs by inode, and an edit in place differs by size
    // or by mtime down to nanoseconds.
    return !hosts.read || st.st_dev != hosts.dev || st.st_ino != hosts.ino
        || st.st_size != hosts.size || st.st_mtim.tv_sec != hosts.mtime.tv_sec
        || st.st_mtim.tv_nsec != hosts.mtime.tv_nsec;
}

// "address name [alias...]  # comment": the first line of an address counts.
void read_hosts_line(const std::string& text)
{
    std::istringstream line(text.substr(0, text.find('#')));
    std::string addr, name;
    in_addr a{};
    // emplace keeps an earlier entry, so only the first line for an address counts. inet_pton
    // rejects IPv6 and malformed addresses.
    if (line >> addr >> name && inet_pton(AF_INET, addr.c_str(), &a) == 1)
        hosts.names.emplace(a.s_addr, name);
}

void read_hosts(const struct stat& st)
{
    // The stat is recorded and the names are cleared before reading. If the file cannot be opened,
    // the map stays empty until the file changes.
    hosts = hosts_names{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, {}};
    std::ifstream file(seams.hosts_file);
    std::string text;
    while (std::getline(file, text))
        read_hosts_line(text);
}

}  // namespace

bool hosts_file_name(std::uint32_t addr, std::string* name)
{
    struct stat st {};
    // A vanished hosts file forgets everything, so it is read afresh once it returns.
    if (stat(seams.hosts_file, &st) != 0) {
        hosts = hosts_names{};
        return false;
    }
    if (hosts_changed(st))
        read_hosts(st);
    auto it = hosts.names.find(addr);
    if (it == hosts.names.end())
        return false;
    *name = it->second;
    return true;
}

bool open_resolver(const char** why)
{
    int rc = ares_library_init(ARES_LIB_INIT_ALL);
    if (rc == ARES_SUCCESS) {
        ares_options opts{};
        // Every server gets a second and then two more; the names module
        // gives up after LOOKUP_LIMIT_MS in any case.
        opts.timeout = 1000;
        opts.tries = 2;
        opts.sock_state_cb = socket_state;
        rc = ares_init_options(&channel, &opts,
                               ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB);
    }
    if (rc != ARES_SUCCESS) {
        *why = ares_strerror(rc);
        return false;
    }
    return true;
}

void start_reverse_lookup(std::uint32_t addr)
{
    // With no channel, no name is reported before this returns.
    if (!channel) {
        name_found(addr, nullptr);
        return;
    }
    in_addr a{};
    a.s_addr = addr;
    ares_gethostbyaddr(channel, &a, sizeof a, AF_INET, host_found,
                       reinterpret_cast<void*>(static_cast<std::uintptr_t>(addr)));
}

int resolver_poll_fds(pollfd* fds, int max)
{
    int n = 0;
    for (const watched& w : sockets) {
        // Sockets beyond max are not polled this round.
        if (n == max)
            break;
        fds[n++] = pollfd{w.fd, static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0)),
                          0};
    }
    return n;
}

void resolver_process(const pollfd* fds, int count)
{
    if (!channel)
        return;
    for (int i = 0; i < count; ++i) {
        if (!fds[i].revents)
            continue;
        // Errors and hang-ups count as readable, so c-ares meets them on its read path.
        const bool in = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
        const bool out = fds[i].revents & POLLOUT;
        ares_process_fd(channel, in ? fds[i].fd : ARES_SOCKET_BAD, out ? fds[i].fd : ARES_SOCKET_BAD);
    }
    // Time-outs: nothing is ready, so this only checks the clock.
    ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

int resolver_timeout_ms()
{
    if (!channel)
        return -1;
    // Waits are capped at 3600 s, and a wait that long counts as no time-out pending.
    timeval max{3600, 0}, tv{};
    timeval* t = ares_timeout(channel, &max, &tv);
    if (!t || t->tv_sec >= 3600)
        return -1;
    // Rounds microseconds up, so 1 s and 1 µs gives 1001 ms and poll does not wake early.
    return static_cast<int>(t->tv_sec * 1000 + (t->tv_usec + 999) / 1000);
}
