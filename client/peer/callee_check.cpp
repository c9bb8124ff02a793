// The check of connections to a pending call's listening socket: by
// address at once, else by the name of the address once it is known.
#include "client/peer/callee_check.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/resolver.h"
#include "client/peer/invite.h"
#include "client/peer/party.h"
#include "client/screen/window.h"

namespace {

constexpr int CHECKS_MAX = 8;    // connections waiting for a name at once
constexpr int LOGIN_MAX = 64;

// An accepted connection waiting for the names that decide it.
struct check {
    bool active;
    long deadline_ms;
    int conn;
    std::uint32_t from;
    std::uint32_t tag;           // its look-ups' answers carry it
    int waiting;                 // look-ups not answered yet
    char name[LOGIN_MAX];        // the login name called
    char who[FULL_NAME_SIZE];    // the call it came for, for the refusal
};
check checks[CHECKS_MAX];
std::uint32_t last_tag;

// A pending call that can take a callee's stream: it still listens.
bool listening_call(const user_record* u, const char* name)
{
    return u->fd > 0 && !has_stream(u) && std::strcmp(u->user_name, name) == 0;
}

// Host names that name one host: equal but for case, or a short name and
// a longer one that begins with it ("hostb", "hostb.example.org").
bool same_host_name(const char* a, const char* b)
{
    if (strcasecmp(a, b) == 0)
        return true;
    const char* dotted = std::strchr(a, '.') ? a : b;
    const char* bare = dotted == a ? b : a;
    const std::size_t n = std::strlen(bare);
    return !std::strchr(bare, '.') && n > 0 && strncasecmp(dotted, bare, n) == 0 && dotted[n] == '.';
}

void refuse(int conn, std::uint32_t from, const char* who)
{
    close(conn);
    char text[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = from;
    inet_ntop(AF_INET, &a, text, sizeof text);
    format_errstr("Refused a connection from %s for %s", text, who);
    msg_term(me, errstr);
}

// What is known now decides: the callee's stream, or a refusal.
void decide(check& c)
{
    const check done = c;
    c = check{};
    char host[NI_MAXHOST];
    user_record* callee = callee_by_address(done.name, done.from);
    if (!callee && known_name(done.from, host, sizeof host) && host[0])
        callee = callee_by_host_name(done.name, host);
    if (callee)
        take_callee(callee, done.conn);
    else
        refuse(done.conn, done.from, done.who);
}

void answered(std::uint32_t tag)
{
    for (check& c : checks)
        if (c.active && c.tag == tag) {
            if (--c.waiting == 0)
                decide(c);
            return;
        }
}

void look_up(check& c, std::uint32_t address)
{
    if (resolve_name_later(address, answered, c.tag))
        c.waiting++;
}

long next_deadline()
{
    return earliest_deadline_ms(checks);
}

// Names that did not come in time count as none.
void expire_overdue()
{
    const long now_ms = monotonic_ms();
    for (check& c : checks)
        if (c.active && c.deadline_ms <= now_ms)
            decide(c);
}

check* free_check()
{
    for (check& c : checks)
        if (!c.active)
            return &c;
    return nullptr;
}

}  // namespace

user_record* callee_by_address(const char* name, std::uint32_t address)
{
    for (user_record* u = wait_list; u; u = u->next)
        if (listening_call(u, name) && host_has_address(u->host_str, u->host_addr, address, false))
            return u;
    return nullptr;
}

user_record* callee_by_host_name(const char* name, const char* host)
{
    char own[NI_MAXHOST];
    for (user_record* u = wait_list; u; u = u->next) {
        if (!listening_call(u, name))
            continue;
        if (same_host_name(host, u->host_str) ||
            (known_name(u->host_addr, own, sizeof own) && own[0] && same_host_name(host, own)))
            return u;
    }
    return nullptr;
}

void check_callee(const user_record* listener, int conn, const sockaddr_in& from)
{
    const std::uint32_t addr = from.sin_addr.s_addr;
    if (user_record* callee = callee_by_address(listener->user_name, addr)) {
        take_callee(callee, conn);
        return;
    }
    check* c = free_check();
    if (!c || std::strlen(listener->user_name) >= LOGIN_MAX) {
        refuse(conn, addr, listener->full_name);
        return;
    }
    *c = check{true, monotonic_ms() + timing.callee_check_ms, conn, addr, ++last_tag, 0, {}, {}};
    std::strcpy(c->name, listener->user_name);
    std::snprintf(c->who, sizeof c->who, "%s", listener->full_name);
    add_timer(next_deadline, expire_overdue);
    // The name of the address, and those of the addresses called, so that
    // a callee called by address is known by its name too.
    look_up(*c, addr);
    for (const user_record* u = wait_list; u; u = u->next)
        if (listening_call(u, c->name))
            look_up(*c, u->host_addr);
    if (c->waiting == 0)
        decide(*c);
}

int callee_checks_pending()
{
    int n = 0;
    for (const check& c : checks)
        n += c.active;
    return n;
}

void reset_callee_check()
{
    for (check& c : checks) {
        if (c.active)
            close(c.conn);
        c = check{};
    }
    last_tag = 0;
}
