#include "daemon/table.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/daemon.h"
#include "daemon/log.h"
#include "daemon/print.h"
#include "daemon/seams.h"

table_entry* table = nullptr;
std::uint32_t current_id = 0;

static std::int32_t table_now()
{
    return static_cast<std::int32_t>(seams.now().wall);
}

static bool same_name(const char* a, const char* b)
{
    return std::strncmp(a, b, NAME_SIZE) == 0;
}

using match_fn = bool (*)(const talk_request* req, const talk_request* stored);

static bool matches_invitation(const talk_request* req, const talk_request* stored)
{
    return same_name(req->l_user, stored->r_user) && same_name(req->r_user, stored->l_user)
        && stored->type == LEAVE_INVITE;
}

static bool matches_request(const talk_request* req, const talk_request* stored)
{
    return same_name(req->r_user, stored->r_user) && same_name(req->l_user, stored->l_user)
        && req->type == stored->type && req->pid == stored->pid;
}

static bool expired(const table_entry* e, std::int32_t now)
{
    return now - e->time > ENTRY_LIFETIME;
}

static void drop_expired(table_entry* e)
{
    if (debug)
        print_request("deleting expired entry", &e->request);
    delete_entry(e);
}

// Entries leave from the oldest end of the age list. A clock set back can
// leave an expired entry behind a younger one; the searches check each
// candidate too.
static void expire_oldest(std::int32_t now)
{
    while (oldest_entry && expired(oldest_entry, now))
        drop_expired(oldest_entry);
}

// Debug output of a search: the entries, newest first, that a walk of the
// list passes before it reaches `found` (and `found` itself when
// `with_found`); every entry when nothing was found. The search itself
// goes through the indexes all the same, so "-d" changes no answer. At
// most DEBUG_WALK_LINES entries are shown, and a line counts the rest: a
// full table would otherwise print itself for every request.
static void print_passed(const table_entry* found, bool with_found)
{
    if (!debug)
        return;
    int shown = 0, left_out = 0;
    auto show = [&](const table_entry* e) {
        if (shown < DEBUG_WALK_LINES) {
            print_request("", &e->request);
            ++shown;
        } else {
            ++left_out;
        }
    };
    for (const table_entry* e = table; e && e != found; e = e->next)
        show(e);
    if (found && with_found)
        show(found);
    if (left_out)
        log_line(LOG_PRI_DEBUG, ": %d more entries", left_out);
}

// The newest live entry on an index chain that `match` accepts; expired
// candidates met on the way are removed.
template <typename Next>
static table_entry* search_chain(table_entry* e, Next next, const talk_request* req,
                                 match_fn match, std::int32_t now)
{
    while (e) {
        table_entry* after = next(e);
        if (match(req, &e->request)) {
            if (!expired(e, now))
                return e;
            drop_expired(e);
        }
        e = after;
    }
    return nullptr;
}

table_entry* find_match(const talk_request* request)
{
    const std::int32_t now = table_now();
    if (debug)
        print_request("find_match", request);
    expire_oldest(now);
    table_entry* e = search_chain(index_first_pair(request->r_user, request->l_user),
                                  index_next_pair, request, matches_invitation, now);
    print_passed(e, true);
    return e;
}

table_entry* find_request(const talk_request* request)
{
    const std::int32_t now = table_now();
    if (debug)
        print_request("find_request", request);
    expire_oldest(now);
    table_entry* e = search_chain(index_first_request(request), index_next_request, request,
                                  matches_request, now);
    print_passed(e, true);
    if (e) {
        e->time = now;
        index_touch(e);
    }
    return e;
}

// Keeps the table within its bounds before one more entry from `host`.
static void make_room(std::uint32_t host)
{
    host_slot* h = index_host(host);
    if (h && h->count >= HOST_LIMIT) {
        if (!h->warned)
            log_line(LOG_PRI_WARN, "insert_table: %s holds %d entries, its oldest give way",
                     host_text(host).c_str(), h->count);
        h->warned = true;
        delete_entry(h->oldest);
    } else if (entry_count >= TABLE_LIMIT) {
        static std::time_t warned_at = -ENTRY_LIFETIME;
        std::time_t now = seams.now().wall;
        if (now - warned_at >= ENTRY_LIFETIME) {
            log_line(LOG_PRI_WARN, "insert_table: table holds %d entries, oldest give way",
                     entry_count);
            warned_at = now;
        }
        delete_entry(h ? h->oldest : oldest_entry);
    }
}

void insert_table(talk_request* request, talk_answer* answer, std::uint32_t host)
{
    const std::int32_t now = table_now();
    make_room(host);
    request->id = new_id();
    answer->id = htonl(request->id);
    auto* e = static_cast<table_entry*>(std::malloc(sizeof(table_entry)));
    if (!e)
        fatal("insert_table: Out of memory");
    e->time = now;
    e->request = *request;
    e->prev = nullptr;
    e->next = table;
    if (table)
        table->prev = e;
    table = e;
    index_add(e, host);
}

std::uint32_t new_id()
{
    current_id = (current_id + 1) % ID_LIMIT;
    if (current_id == 0)
        current_id = 1;
    return current_id;
}

void renew_id(table_entry* entry)
{
    std::uint32_t old_id = entry->request.id;
    entry->request.id = new_id();
    index_rekey_id(entry, old_id);
}

static bool may_delete(const deleter& who, const table_entry* e)
{
    if (!who.local && (!e->index.host || e->index.host->host != who.host))
        return false;
    return same_name(who.name, e->request.l_user) || same_name(who.name, e->request.r_user);
}

int delete_invite(std::uint32_t id, const deleter& who)
{
    const std::int32_t now = table_now();
    if (debug)
        log_line(LOG_PRI_DEBUG, "delete_invite(%u)", id);
    expire_oldest(now);
    // The newest live entry of those that share the id.
    table_entry* found = nullptr;
    for (table_entry* e = index_first_id(id); e;) {
        table_entry* next = index_next_id(e);
        if (e->request.id == id && may_delete(who, e)) {
            if (expired(e, now))
                drop_expired(e);
            else if (!found || e->index.seq > found->index.seq)
                found = e;
        }
        e = next;
    }
    print_passed(found, false);
    if (!found)
        return NOT_HERE;
    delete_entry(found);
    return SUCCESS;
}

void delete_entry(table_entry* entry)
{
    if (debug)
        print_request("delete", &entry->request);
    if (entry->prev)
        entry->prev->next = entry->next;
    else
        table = entry->next;
    if (entry->next)
        entry->next->prev = entry->prev;
    index_remove(entry);
    std::free(entry);
}

void clear_table()
{
    while (table) {
        table_entry* next = table->next;
        std::free(table);
        table = next;
    }
    index_clear();
    current_id = 0;
}
