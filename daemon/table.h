// The invitation table: invitations and announcements of the last minute,
// newest first, expired lazily while searched.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/talk_proto.h"

struct table_entry {
    talk_request request;   // decoded: id, pid and families in host order
    std::int32_t time;      // stored or last matched by find_request
    table_entry* next;      // older
    table_entry* prev;      // newer
};

constexpr int ENTRY_LIFETIME = 60;
constexpr std::uint32_t ID_LIMIT = 16000;

extern table_entry* table;
extern std::uint32_t current_id;

// The wall clock in seconds; tests replace it.
extern std::time_t (*table_clock)();

table_entry* find_match(const talk_request* request);
table_entry* find_request(const talk_request* request);
void insert_table(talk_request* request, talk_answer* answer);
std::uint32_t new_id();
// Removes the newest entry with this id whose l_user or r_user is
// `requester`; SUCCESS, or NOT_HERE with the table unchanged.
int delete_invite(std::uint32_t id, const char* requester);
void delete_entry(table_entry* entry);

// Frees every entry and resets the id counter.
void clear_table();
