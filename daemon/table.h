// The invitation table: invitations and announcements of the last minute,
// newest first. Searches go through the indexes; every table operation
// first removes the expired entries from the oldest end, and no operation
// finds an expired entry. Debug output only adds lines about the entries a
// walk of the list would pass.
#pragma once

#include <cstdint>

#include "common/talk_proto.h"
#include "daemon/table_index.h"

struct table_entry {
    talk_request request;   // decoded: id, pid and families in host order
    std::int32_t time;      // stored or last matched by find_request
    table_entry* next;      // older
    table_entry* prev;      // newer
    index_links index;      // table_index.h
};

constexpr int ENTRY_LIFETIME = 60;
constexpr int DEBUG_WALK_LINES = 8;   // entries a search shows with "-d"
constexpr std::uint32_t ID_LIMIT = 16000;

// Bounds that no ordinary use reaches. A host that holds HOST_LIMIT entries
// loses its oldest one to a new one; when the table holds TABLE_LIMIT, the
// requesting host's oldest entry gives way, or the table's oldest when
// that host has none.
constexpr int HOST_LIMIT = static_cast<int>(ID_LIMIT) - 1;
constexpr int TABLE_LIMIT = 4 * static_cast<int>(ID_LIMIT);

extern table_entry* table;
extern std::uint32_t current_id;

// Entries are dated by the wall clock of seams.now() (seams.h).
table_entry* find_match(const talk_request* request);
table_entry* find_request(const talk_request* request);
// Stores a new entry under a new id (written into the answer); it counts
// against `host`, the requesting host (requester_host, origin.h).
void insert_table(talk_request* request, talk_answer* answer, std::uint32_t host);
std::uint32_t new_id();
// Gives a stored entry the next id.
void renew_id(table_entry* entry);
// Who asks to delete an entry: the name it gives (l_user), the host the
// request came from (network order) and whether that is this host.
struct deleter {
    const char* name;
    std::uint32_t host;
    bool local;
};
// Removes the newest entry with this id whose l_user or r_user is the
// deleter's name, when the deleter could have left it: from this host, or
// from the host the entry came from. SUCCESS, or NOT_HERE with the table
// unchanged.
int delete_invite(std::uint32_t id, const deleter& who);
void delete_entry(table_entry* entry);

// Frees every entry and resets the id counter.
void clear_table();
