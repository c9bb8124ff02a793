#include "daemon/names.h"

#include <unordered_map>

#include "daemon/seams.h"

namespace {

struct known_name {
    bool found;
    std::string name;
    long until_ms;
};

std::unordered_map<std::uint32_t, known_name> known;
std::unordered_map<std::uint32_t, long> pending;   // address -> deadline

long now_ms()
{
    return static_cast<long>(seams.now().ms);
}

void no_one_waits(std::uint32_t) {}

void remember(std::uint32_t addr, const char* name, long now)
{
    if (known.size() >= MAX_NAMES) {
        for (auto it = known.begin(); it != known.end();)
            it = it->second.until_ms <= now ? known.erase(it) : std::next(it);
        if (known.size() >= MAX_NAMES)
            known.clear();
    }
    known[addr] = known_name{name != nullptr, name ? name : "", now + NAME_KEEP_MS};
}

}  // namespace

void (*name_ready)(std::uint32_t addr) = no_one_waits;

name_state caller_name(std::uint32_t addr, std::string* name)
{
    const long now = now_ms();
    auto k = known.find(addr);
    if (k != known.end() && k->second.until_ms > now) {
        *name = k->second.name;
        return k->second.found ? NAME_FOUND : NAME_NONE;
    }
    if (pending.count(addr))
        return NAME_PENDING;
    if (pending.size() >= MAX_LOOKUPS)
        return NAME_NONE;
    pending[addr] = now + LOOKUP_LIMIT_MS;
    seams.start_lookup(addr);   // a back end may answer at once
    return caller_name(addr, name);
}

void name_found(std::uint32_t addr, const char* name)
{
    // A look-up that already counted as failed stays failed for its minute.
    if (pending.erase(addr) == 0)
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
            it = pending.erase(it);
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

void clear_names()
{
    known.clear();
    pending.clear();
}
