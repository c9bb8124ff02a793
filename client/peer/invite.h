// Inviting, ringing and the first exchange on a new peer stream.
#pragma once

#include <cstdint>
#include <ctime>

#include "client/peer/peer_wire.h"
#include "common/version.h"

struct user_record;


extern std::time_t last_auto;
// No auto-invitation renewed yet (a fresh start).
void reset_invite();

// Who asks for a call, which says what becomes of it when the party turns
// out to be present already (connected or called) or the local user: the
// local user is told so in the local window; a peer's request or the
// party's own auto-invite notice nudges the party (see nudge_party).
enum class call_origin : std::uint8_t { user, request, notice };

// Calls name (user[@host][#tty]). The record is made at once; when its
// host must be looked up first, the call's steps begin once the address
// is known, and an unknown host drops the record with a report.
void invite(const char* name, int announce, call_origin origin = call_origin::user);
// Rings a waiting callee again; a failed ring drops it with a report.
void ring_again(user_record* user);
void house_clean();
void contact_user(int fd);
// Makes `conn`, a connection from the callee of the listening call `user`,
// that call's stream: its invitation is withdrawn, its listening socket
// closed and the first exchange begins.
void take_callee(user_record* user, int conn);
void connect_user(int fd);
void murmo_user(int fd);
// The peer's opening of an encrypted stream (header and key proof).
void secure_user(int fd);
// The first exchange is over: the party joins the conversation (our window
// goes to it, the others are asked to import it). `param` is its handshake
// block; `legacy`: the older kind's record.
void complete_connection(user_record* user, const param_block& param, bool legacy);
// Writes the local edit characters, the first bytes of every new stream.
void send_edit_chars(user_record* user);

// Splits name in place at '@' (host) and '#' (tty); a later separator of a
// kind replaces an earlier one. Absent parts are null.
void split_name(char* name, char** user, char** host, char** tty);
