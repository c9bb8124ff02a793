#include "daemon/names.h"

#include <arpa/inet.h>

#include <list>
#include <unordered_map>

#include "daemon/resolver.h"
#include "daemon/seams.h"

namespace {

struct known_name {
    bool found;
    std::string name;
    long until_ms;
    std::list<std::uint32_t>::iterator age;   // its place in `oldest_first`
};

// Results, and their addresses oldest first: all are kept equally long, so
// the oldest is also the first to expire.
std::unordered_map<std::uint32_t, known_name> known;
std::list<std::uint32_t> oldest_first;

std::unordered_map<std::uint32_t, long> pending;        // address -> deadline
std::unordered_map<std::uint32_t, std::size_t> per_net;  // network -> look-ups under way

long now_ms()
{
    return static_cast<long>(seams.now().ms);
}

void no_one_waits(std::uint32_t) {}

void forget(std::uint32_t addr)
{
    auto k = known.find(addr);
    if (k == known.end())
        return;
    oldest_first.erase(k->second.age);
    known.erase(k);
}

// Keeps a result; when MAX_NAMES are kept, the oldest give way.
void remember(std::uint32_t addr, const char* name, long now)
{
    forget(addr);
    while (!oldest_first.empty()
           && (known.size() >= MAX_NAMES || known[oldest_first.front()].until_ms <= now))
        forget(oldest_first.front());
    oldest_first.push_back(addr);
    known[addr] = known_name{name != nullptr, name ? name : "", now + NAME_KEEP_MS,
                             std::prev(oldest_first.end())};
}

void start_pending(std::uint32_t addr, long deadline)
{
    pending[addr] = deadline;
    ++per_net[source_network(addr)];
}

// Ends a look-up under way; false when there was none.
bool end_pending(std::uint32_t addr)
{
    if (pending.erase(addr) == 0)
        return false;
    auto n = per_net.find(source_network(addr));
    if (n != per_net.end() && --n->second == 0)
        per_net.erase(n);
    return true;
}

}  // namespace

void (*name_ready)(std::uint32_t addr) = no_one_waits;

std::uint32_t source_network(std::uint32_t addr)
{
    return addr & htonl(0xFFFFFF00);
}

std::size_t lookups_from_network(std::uint32_t addr)
{
    auto n = per_net.find(source_network(addr));
    return n == per_net.end() ? 0 : n->second;
}

std::size_t lookups_under_way()
{
    return pending.size();
}

name_state caller_name(std::uint32_t addr, std::string* name)
{
    // The hosts file first: its names cost no look-up, whatever the load.
    if (hosts_file_name(addr, name))
        return NAME_FOUND;
    const long now = now_ms();
    auto k = known.find(addr);
    if (k != known.end() && k->second.until_ms > now) {
        *name = k->second.name;
        return k->second.found ? NAME_FOUND : NAME_NONE;
    }
    if (pending.count(addr))
        return NAME_PENDING;
    if (pending.size() >= MAX_LOOKUPS || lookups_from_network(addr) >= MAX_LOOKUPS_PER_NET)
        return NAME_BUSY;
    start_pending(addr, now + LOOKUP_LIMIT_MS);
    seams.start_lookup(addr);   // a back end may answer at once
    return caller_name(addr, name);
}

void name_found(std::uint32_t addr, const char* name)
{
    // A look-up that already counted as failed stays failed for its minute.
    if (!end_pending(addr))
        return;
    remember(addr, name, now_ms());
    name_ready(addr);
}

int expire_lookups()
{
    const long now = now_ms();
    long next = -1;
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->second <= now) {
            std::uint32_t addr = it->first;
            end_pending(addr);
            remember(addr, nullptr, now);
            name_ready(addr);
            // name_ready may have started other look-ups: begin again.
            return expire_lookups();
        }
        if (next < 0 || it->second - now < next)
            next = it->second - now;
        ++it;
    }
    return static_cast<int>(next);
}

std::size_t names_kept()
{
    return known.size();
}

void clear_names()
{
    known.clear();
    oldest_first.clear();
    pending.clear();
    per_net.clear();
}
