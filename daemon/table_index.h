// Indexes over the invitation table, so that a search costs the same with
// ten entries as with tens of thousands: hash chains by names (LOOK_UP), by
// names, type and pid (repeated requests) and by id (DELETE); every entry
// in a list by age (least recently stored or refreshed first), globally and
// per requesting host. Chains are chosen by a keyed hash, so that nobody
// can send requests that all fall into one.
#pragma once

#include <cstdint>

#include "common/talk_proto.h"

struct table_entry;

// One requesting host (ctl_addr.host) that has entries in the table.
struct host_slot {
    std::uint32_t host;       // as received (network order)
    int count;                // its entries
    bool warned;              // its limit has been reported
    table_entry* oldest;      // its age list
    table_entry* newest;
    host_slot* next;          // hash chain
};

// Links of an entry in the indexes; part of table_entry.
struct index_links {
    std::uint64_t seq;        // insertion order: larger is newer
    host_slot* host;
    table_entry* age_older;
    table_entry* age_newer;
    table_entry* host_older;
    table_entry* host_newer;
    table_entry* pair_next;   // LEAVE_INVITE only: chain by (l_user, r_user)
    table_entry* pair_prev;
    table_entry* req_next;    // chain by (l_user, r_user, type, pid)
    table_entry* req_prev;
    table_entry* id_next;     // chain by id
    table_entry* id_prev;
};

extern table_entry* oldest_entry;   // the global age list
extern int entry_count;

// Adds a new entry (its request complete) to every index, as the newest.
// Files a new entry; `host` is the requesting host it counts against.
void index_add(table_entry* e, std::uint32_t host);
// Takes an entry out of every index; frees its host slot when it was the
// host's last entry.
void index_remove(table_entry* e);
// Makes an entry the newest of the age lists (its time was refreshed).
void index_touch(table_entry* e);
// Moves an entry to the chain of its new id after request.id changed.
void index_rekey_id(table_entry* e, std::uint32_t old_id);

// The host slot of a requesting host, or null when it has no entries.
host_slot* index_host(std::uint32_t host);

// Candidates, newest inserted first: every LEAVE_INVITE stored under these
// names (l_user, r_user of the entry) and possibly others of the same hash.
table_entry* index_first_pair(const char* l_user, const char* r_user);
table_entry* index_first_request(const talk_request* req);
// Chains to follow from a candidate.
table_entry* index_next_pair(const table_entry* e);
table_entry* index_next_request(const table_entry* e);
// Entries with this id, in no particular order.
table_entry* index_first_id(std::uint32_t id);
table_entry* index_next_id(const table_entry* e);

// The chains by names and by request are NAME_BUCKETS long; which chain a
// request falls into is decided by a keyed hash (keyed_hash.h).
constexpr std::uint32_t NAME_BUCKETS = 1u << 16;
std::uint32_t pair_bucket(const char* l_user, const char* r_user);
std::uint32_t request_bucket(const talk_request* req);

// Forgets every index (the entries are freed by the table).
void index_clear();
