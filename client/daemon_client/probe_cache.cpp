// The host cache of the daemon probes, with remembered failures.
#include "client/daemon_client/probe_cache.h"

#include <cstdlib>
#include <ctime>

#include "client/core/memory.h"
#include "client/core/timing.h"
#include "client/daemon_client/daemon_talk.h"

bool probe_again;

namespace {

daemon_cache_entry* any_entry(std::uint32_t host)
{
    for (daemon_cache_entry* c = daemon_cache; c; c = c->next)
        if (c->host == host)
            return c;
    return nullptr;
}

bool failure_fresh(const daemon_cache_entry* c)
{
    return c->types == 0 && c->expires > std::time(nullptr);
}

}  // namespace

daemon_cache_entry* probe_cache_find(std::uint32_t host)
{
    daemon_cache_entry* c = any_entry(host);
    if (!c)
        return nullptr;
    if (c->types != 0)
        return c;
    return failure_fresh(c) && !probe_again ? c : nullptr;
}

daemon_cache_entry* probe_cache_store(std::uint32_t host, unsigned types, std::uint32_t alias)
{
    daemon_cache_entry* c = any_entry(host);
    if (!c) {
        c = static_cast<daemon_cache_entry*>(get_mem(sizeof(daemon_cache_entry)));
        *c = daemon_cache_entry{};
        c->host = host;
        c->next = daemon_cache;
        daemon_cache = c;
    }
    c->types = types;
    c->alias = alias;
    c->expires = types ? 0 : std::time(nullptr) + timing.probe_fail_seconds;
    if (types)
        c->reported = false;
    return c;
}

bool probe_failure_news(std::uint32_t host)
{
    daemon_cache_entry* c = any_entry(host);
    if (!c || c->reported)
        return false;
    c->reported = true;
    return true;
}

std::uint32_t probe_cache_alias(std::uint32_t host)
{
    daemon_cache_entry* c = any_entry(host);
    return c ? c->alias : 0;
}

bool known_without_daemon(std::uint32_t host)
{
    daemon_cache_entry* c = any_entry(host);
    return c && failure_fresh(c);
}

void reset_probe_cache()
{
    while (daemon_cache) {
        daemon_cache_entry* c = daemon_cache->next;
        std::free(daemon_cache);
        daemon_cache = c;
    }
    probe_again = false;
}
