// One record per party: a party (user name, host address) is called or
// connected at most once, and of two streams that form for one pair at the
// same moment both ends keep the same one.
#pragma once

#include <cstdint>

#include "client/peer/invite.h"

struct user_record;

// The record of a party that is connected or being called, or null. The
// tty is not part of a party's identity.
user_record* find_party(const char* name, std::uint32_t host_addr);
// True when the record is on connect_list (else it is being called).
bool is_connected(const user_record* u);
// The connected party whose record has `user_id`, or null.
user_record* connected_party(std::uint32_t user_id);
// True when name@host_addr is the local user (the local host's address or
// a loopback address).
bool is_local_party(const char* name, std::uint32_t host_addr);

// True when name@host_addr is the local user or a party present
// (connected or being called).
bool party_present(const char* name, std::uint32_t host_addr);
// What a call asked for by `origin` does instead when name@host_addr is
// present: tells the user, or nudges the party (see nudge_party; a
// party's own notice never makes us ring it back from the higher side,
// so two sides never ring each other in turn).
void meet_present_party(const char* name, std::uint32_t host_addr, call_origin origin,
                        int announce);

// A request from elsewhere (join, import, auto-invite notice) to call
// `target` (user[@host][#tty]): invite() with the request as its origin.
void call_party(const char* target, int announce, bool notice = false);
// True when the local user sorts before the party by (address, user name):
// of two sides calling each other, the higher one connects to the lower
// one's invitation.
bool local_side_lower(const user_record* party);
// A party being called has asked for us too: the higher side connects to
// the other's invitation, the lower one rings the other so that it does.
// With `ring`, the higher side rings the party when it has left no
// invitation (a join asked us to call a party that does not call us); a
// party's own notice never makes us ring it back from the higher side, so
// two sides never ring each other in turn.
void nudge_party(user_record* party, bool ring);

// Called when `user`'s stream has sent its edit characters: if another
// stream to the same party exists, keeps one of the two by a rule both
// ends compute alike (the stream with the lower pair of end points) and
// frees the other's record. Returns false when `user` itself was dropped.
bool keep_one_stream(user_record* user);
// True when another record of the same party has a stream: a failure on
// this one is then the dropped twin, not worth a report.
bool has_twin_stream(const user_record* user);
// True when the record has a stream (connecting, handshaking, connected),
// not a listening socket or nothing.
bool has_stream(const user_record* user);
