// One record per party: a party (user name, host address) is called or
// connected at most once, and of two streams that form for one pair at the
// same moment both ends keep the same one.
#pragma once

#include <cstdint>

struct user_record;

// The record of a party that is connected or being called, or null. The
// tty is not part of a party's identity.
user_record* find_party(const char* name, std::uint32_t host_addr);
// True when the record is on connect_list (else it is being called).
bool is_connected(const user_record* u);
// True when name@host_addr is the local user (the local host's address or
// a loopback address).
bool is_local_party(const char* name, std::uint32_t host_addr);

// Before a new call from the user (command line, menu): when name@host is
// already present or is the local user, says so in the local window and
// returns true. An unresolvable host returns false (the call reports it).
bool refuse_present_party(const char* name, const char* host);

// A request from elsewhere (join, import, auto-invite notice) to call
// `target` (user[@host][#tty]): a new party is invited with invite(); a
// party being called is nudged (see nudge_party; `notice`: the request is
// the party's own auto-invite notice); a connected party, or the local
// user, is left alone. Returns true when the party was present.
bool call_party(const char* target, int announce, bool notice = false);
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
