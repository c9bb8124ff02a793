/*
 * Keeps the lookup structures behind the invitation table. There are three arrays of hash chains
 * (by name pair for LEAVE_INVITE entries, by names, type and pid, and by id), a hash table of
 * per-host slots, and age lists from least to most recently stored or refreshed, one global and
 * one per host. index_add files an entry everywhere, index_remove takes it out of everything,
 * index_touch moves it to the newest end of the age lists, and index_rekey_id moves it between id
 * chains. Buckets are recomputed from the request on removal, so names, type and pid must not
 * change while an entry is filed, and an id change must go through index_rekey_id.
 */
#include "daemon/table_index.h"

#include <cstdlib>
#include <cstring>

#include "daemon/keyed_hash.h"
#include "daemon/log.h"
#include "daemon/table.h"

table_entry* oldest_entry = nullptr;
int entry_count = 0;

// newest_entry is the newest end of the global age list. next_seq gives each filed entry a larger
// seq than every earlier one, which lets delete_invite pick the newest entry on an id chain whose
// order renewals can change.
static table_entry* newest_entry = nullptr;
static std::uint64_t next_seq = 1;

constexpr std::uint32_t HOST_BUCKETS = 1u << 12;

static table_entry* pair_chain[NAME_BUCKETS];
static table_entry* req_chain[NAME_BUCKETS];
static table_entry* id_chain[ID_LIMIT];
static host_slot* host_chain[HOST_BUCKETS];

// Key bytes for the hash: the names up to their first NUL, each followed
// by a NUL, so that ("ab", "c") and ("a", "bc") differ.
struct hash_key_bytes {
    // Room for two names of at most NAME_SIZE bytes, each with its NUL, plus two 4-byte words
    // (type and pid).
    unsigned char bytes[2 * (NAME_SIZE + 1) + 8];
    std::size_t len = 0;

    void name(const char* field)
    {
        std::size_t n = strnlen(field, NAME_SIZE);
        std::memcpy(bytes + len, field, n);
        len += n;
        bytes[len++] = 0;
    }
    void word(std::uint32_t w)
    {
        // The word goes in host byte order. Every bucket is computed within this one process, so
        // the same request always lands in the same chain.
        std::memcpy(bytes + len, &w, sizeof w);
        len += sizeof w;
    }
    std::uint64_t hash() const { return keyed_hash(bytes, len); }
};

std::uint32_t pair_bucket(const char* l_user, const char* r_user)
{
    hash_key_bytes k;
    k.name(l_user);
    k.name(r_user);
    return static_cast<std::uint32_t>(k.hash() % NAME_BUCKETS);
}

std::uint32_t request_bucket(const talk_request* r)
{
    hash_key_bytes k;
    k.name(r->l_user);
    k.name(r->r_user);
    k.word(r->type);
    k.word(r->pid);
    return static_cast<std::uint32_t>(k.hash() % NAME_BUCKETS);
}

static std::uint32_t host_bucket(std::uint32_t host)
{
    return static_cast<std::uint32_t>(keyed_hash(&host, sizeof host) % HOST_BUCKETS);
}

static table_entry*& pair_head(const table_entry* e)
{
    return pair_chain[pair_bucket(e->request.l_user, e->request.r_user)];
}

static table_entry*& id_head(std::uint32_t id)
{
    // new_id hands out ids 1..ID_LIMIT-1, so each stored id has a chain of its own. A larger id
    // asked for by a caller falls on another id's chain, which is why delete_invite also compares
    // ids.
    return id_chain[id % ID_LIMIT];
}

// ---- Doubly linked chains with a head pointer -------------------------------

using link_t = table_entry* index_links::*;

// Next and Prev are pointers to members of index_links, so one piece of code serves the pair,
// request and id chains. A push always puts the entry at the head.
template <link_t Next, link_t Prev>
static void chain_push(table_entry*& head, table_entry* e)
{
    e->index.*Next = head;
    e->index.*Prev = nullptr;
    if (head)
        head->index.*Prev = e;
    head = e;
}

template <link_t Next, link_t Prev>
static void chain_unlink(table_entry*& head, table_entry* e)
{
    table_entry* next = e->index.*Next;
    table_entry* prev = e->index.*Prev;
    if (prev)
        prev->index.*Next = next;
    else
        head = next;
    if (next)
        next->index.*Prev = prev;
    // Clearing the links leaves the removed entry with no pointers into its old chain.
    e->index.*Next = e->index.*Prev = nullptr;
}

constexpr link_t PAIR_NEXT = &index_links::pair_next, PAIR_PREV = &index_links::pair_prev;
constexpr link_t REQ_NEXT = &index_links::req_next, REQ_PREV = &index_links::req_prev;
constexpr link_t ID_NEXT = &index_links::id_next, ID_PREV = &index_links::id_prev;

// ---- Hosts --------------------------------------------------------------------

host_slot* index_host(std::uint32_t host)
{
    for (host_slot* h = host_chain[host_bucket(host)]; h; h = h->next)
        if (h->host == host)
            return h;
    return nullptr;
}

static host_slot* add_host(std::uint32_t host)
{
    if (host_slot* h = index_host(host))
        return h;
    // calloc starts the slot with count 0, warned false and an empty age list.
    auto* h = static_cast<host_slot*>(std::calloc(1, sizeof(host_slot)));
    if (!h)
        fatal("insert_table: Out of memory");
    h->host = host;
    std::uint32_t b = host_bucket(host);
    h->next = host_chain[b];
    host_chain[b] = h;
    return h;
}

static void drop_host(host_slot* h)
{
    // The walk goes through a pointer to each link, so the slot can be cut out whether or not it
    // heads its bucket.
    for (host_slot** p = &host_chain[host_bucket(h->host)]; *p; p = &(*p)->next) {
        if (*p == h) {
            *p = h->next;
            std::free(h);
            return;
        }
    }
}

// ---- Age lists ------------------------------------------------------------------

static void age_append(table_entry* e)
{
    // e->index.host must already be set, which index_add does before this call. The entry becomes
    // the newest of the global list and of its host's list, and also the oldest of any list that
    // was empty.
    e->index.age_newer = nullptr;
    e->index.age_older = newest_entry;
    if (newest_entry)
        newest_entry->index.age_newer = e;
    else
        oldest_entry = e;
    newest_entry = e;

    host_slot* h = e->index.host;
    e->index.host_newer = nullptr;
    e->index.host_older = h->newest;
    if (h->newest)
        h->newest->index.host_newer = e;
    else
        h->oldest = e;
    h->newest = e;
}

static void age_unlink(table_entry* e)
{
    // The entry's own age links are left as they are; age_append overwrites them when index_touch
    // files the entry again.
    if (e->index.age_older)
        e->index.age_older->index.age_newer = e->index.age_newer;
    else
        oldest_entry = e->index.age_newer;
    if (e->index.age_newer)
        e->index.age_newer->index.age_older = e->index.age_older;
    else
        newest_entry = e->index.age_older;

    host_slot* h = e->index.host;
    if (e->index.host_older)
        e->index.host_older->index.host_newer = e->index.host_newer;
    else
        h->oldest = e->index.host_newer;
    if (e->index.host_newer)
        e->index.host_newer->index.host_older = e->index.host_older;
    else
        h->newest = e->index.host_older;
}

// ---- Entries ----------------------------------------------------------------------

void index_add(table_entry* e, std::uint32_t host)
{
    e->index = index_links{};
    e->index.seq = next_seq++;
    // Each filed entry holds one count on its host slot, which index_remove gives back. The slot
    // lives while its count is above 0.
    e->index.host = add_host(host);
    e->index.host->count++;
    ++entry_count;
    age_append(e);
    // Only LEAVE_INVITE entries can answer find_match, so only they go on the pair chains;
    // index_remove tests the same type to unlink them.
    if (e->request.type == LEAVE_INVITE)
        chain_push<PAIR_NEXT, PAIR_PREV>(pair_head(e), e);
    chain_push<REQ_NEXT, REQ_PREV>(req_chain[request_bucket(&e->request)], e);
    chain_push<ID_NEXT, ID_PREV>(id_head(e->request.id), e);
}

void index_remove(table_entry* e)
{
    // The age lists come first because age_unlink uses the host slot, which drop_host may free
    // below.
    age_unlink(e);
    if (e->request.type == LEAVE_INVITE)
        chain_unlink<PAIR_NEXT, PAIR_PREV>(pair_head(e), e);
    chain_unlink<REQ_NEXT, REQ_PREV>(req_chain[request_bucket(&e->request)], e);
    chain_unlink<ID_NEXT, ID_PREV>(id_head(e->request.id), e);
    --entry_count;
    host_slot* h = e->index.host;
    if (--h->count == 0)
        drop_host(h);
    e->index.host = nullptr;
}

void index_touch(table_entry* e)
{
    age_unlink(e);
    age_append(e);
}

void index_rekey_id(table_entry* e, std::uint32_t old_id)
{
    chain_unlink<ID_NEXT, ID_PREV>(id_head(old_id), e);
    chain_push<ID_NEXT, ID_PREV>(id_head(e->request.id), e);
}

table_entry* index_first_pair(const char* l_user, const char* r_user)
{
    return pair_chain[pair_bucket(l_user, r_user)];
}

table_entry* index_next_pair(const table_entry* e)
{
    return e->index.pair_next;
}

table_entry* index_first_request(const talk_request* req)
{
    return req_chain[request_bucket(req)];
}

table_entry* index_next_request(const table_entry* e)
{
    return e->index.req_next;
}

table_entry* index_first_id(std::uint32_t id)
{
    return id_head(id);
}

table_entry* index_next_id(const table_entry* e)
{
    return e->index.id_next;
}

void index_clear()
{
    // Host slots belong to the index and are freed here. clear_table frees the entries themselves
    // before it calls this.
    for (host_slot*& head : host_chain) {
        while (head) {
            host_slot* next = head->next;
            std::free(head);
            head = next;
        }
    }
    std::memset(pair_chain, 0, sizeof pair_chain);
    std::memset(req_chain, 0, sizeof req_chain);
    std::memset(id_chain, 0, sizeof id_chain);
    oldest_entry = newest_entry = nullptr;
    entry_count = 0;
    next_seq = 1;
}
