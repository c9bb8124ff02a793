// The host cache of the daemon probes, with remembered failures.
#include "client/daemon_client/probe_cache.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "client/core/error.h"
#include "client/core/memory.h"
#include "client/core/timing.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/daemon_client/stream.h"

bool probe_again;

namespace {

// Any entry of host, fresh or not; the cache is a singly linked list searched from its head.
daemon_cache_entry* any_entry(std::uint32_t host)
{
    for (daemon_cache_entry* c = daemon_cache; c; c = c->next)
        if (c->host == host)
            return c;
    return nullptr;
}

bool failure_fresh(const daemon_cache_entry* c)
{
    // A remembered failure: no generation answered and its expiry time has not come; entries that
    // answered have nonzero types and expires 0.
    return c->types == 0 && c->expires > std::time(nullptr);
}

// The UDP ports of the generations in `set`, newest first: "518",
// "518 and 517".
std::string port_list(unsigned set)
{
    std::string out;
    // Bit d stands for generation d, from 1 to daemons; bit 0 is never looked at.
    for (int d = 1; d <= daemons; ++d) {
        if (!(set & (1u << d)))
            continue;
        if (!out.empty())
            out += " and ";
        out += std::to_string(ntohs(talkd[d].port));
    }
    return out;
}

const char* plural(unsigned set)
{
    // Clearing the lowest set bit leaves something only when two or more bits are set: 0b110 &
    // 0b101 is 0b100, giving "s", while 0b100 & 0b011 is 0.
    return (set & (set - 1)) ? "s" : "";
}

}  // namespace

daemon_cache_entry* probe_cache_find(std::uint32_t host)
{
    daemon_cache_entry* c = any_entry(host);
    if (!c)
        return nullptr;
    if (c->types != 0)
        return c;
    // A failure past its expiry, or any failure while probe_again is set, reads as absent, so the
    // host is probed again.
    return failure_fresh(c) && !probe_again ? c : nullptr;
}

daemon_cache_entry* probe_cache_store(std::uint32_t host, unsigned types, std::uint32_t alias,
                                      unsigned tried, unsigned refused)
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
    // Only failures keep tried, refused and an expiry; refused is masked by tried, so tried 0b110
    // with refused 0b011 keeps 0b010.
    c->tried = types ? 0 : tried;
    c->refused = types ? 0 : refused & tried;
    c->expires = types ? 0 : std::time(nullptr) + timing.probe_fail_seconds;
    // An answer clears reported, so a failure found later is reported once again.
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

const char* no_daemon_text(std::uint32_t host)
{
    const daemon_cache_entry* c = any_entry(host);
    const char* name = host_name(host);
    const unsigned tried = c ? c->tried : 0;
    if (!tried)
        return format_errstr("No talk daemon on %s", name);
    // Generations asked whose ports were not refused: tried 0b110 with refused 0b010 leaves 0b100
    // silent, and the text names that port plus a closed part for 0b010.
    const unsigned silent = tried & ~c->refused;
    if (!silent)
        return format_errstr("No talk daemon on %s (UDP port%s %s closed)", name,
                             plural(tried), port_list(tried).c_str());
    std::string closed;
    if (c->refused)
        closed = "; port" + std::string(plural(c->refused)) + " " + port_list(c->refused) +
                 " closed";
    return format_errstr(
        "no answer from the talk daemon on %s (UDP port%s %s%s): is it running, and is the "
        "port open?",
        name, plural(silent), port_list(silent).c_str(), closed.c_str());
}

void reset_probe_cache()
{
    while (daemon_cache) {
        // The next pointer is read before the entry is freed.
        daemon_cache_entry* c = daemon_cache->next;
        std::free(daemon_cache);
        daemon_cache = c;
    }
    probe_again = false;
}
