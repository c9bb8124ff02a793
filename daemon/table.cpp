#include "daemon/table.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "daemon/daemon.h"
#include "daemon/log.h"
#include "daemon/print.h"

table_entry* table = nullptr;
std::uint32_t current_id = 0;

static std::time_t wall_clock()
{
    return std::time(nullptr);
}

std::time_t (*table_clock)() = wall_clock;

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

// The search walk: expires old entries on the way, stops at the first match.
static table_entry* walk(const char* tag, const talk_request* req, match_fn match,
                         std::int32_t now)
{
    if (debug)
        print_request(tag, req);
    table_entry* e = table;
    while (e) {
        table_entry* next = e->next;
        if (now - e->time > ENTRY_LIFETIME) {
            if (debug)
                print_request("deleting expired entry", &e->request);
            delete_entry(e);
        } else {
            if (debug)
                print_request("", &e->request);
            if (match(req, &e->request))
                return e;
        }
        e = next;
    }
    return nullptr;
}

table_entry* find_match(const talk_request* request)
{
    auto now = static_cast<std::int32_t>(table_clock());
    return walk("find_match", request, matches_invitation, now);
}

table_entry* find_request(const talk_request* request)
{
    auto now = static_cast<std::int32_t>(table_clock());
    table_entry* e = walk("find_request", request, matches_request, now);
    if (e)
        e->time = now;
    return e;
}

void insert_table(talk_request* request, talk_answer* answer)
{
    auto now = static_cast<std::int32_t>(table_clock());
    request->id = new_id();
    answer->id = htonl(request->id);
    auto* e = static_cast<table_entry*>(std::malloc(sizeof(table_entry)));
    if (!e) {
        log_line(LOG_PRI_ERR, "insert_table: Out of memory");
        std::exit(1);
    }
    e->time = now;
    e->request = *request;
    e->prev = nullptr;
    e->next = table;
    if (table)
        table->prev = e;
    table = e;
}

std::uint32_t new_id()
{
    current_id = (current_id + 1) % ID_LIMIT;
    if (current_id == 0)
        current_id = 1;
    return current_id;
}

int delete_invite(std::uint32_t id, const char* requester)
{
    if (debug)
        log_line(LOG_PRI_DEBUG, "delete_invite(%u)", id);
    for (table_entry* e = table; e; e = e->next) {
        if (e->request.id == id && (same_name(requester, e->request.l_user)
                                    || same_name(requester, e->request.r_user))) {
            delete_entry(e);
            return SUCCESS;
        }
        if (debug)
            print_request("", &e->request);
    }
    return NOT_HERE;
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
    std::free(entry);
}

void clear_table()
{
    while (table) {
        table_entry* next = table->next;
        std::free(table);
        table = next;
    }
    current_id = 0;
}
