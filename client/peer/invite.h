// Inviting, ringing and the first exchange on a new peer stream.
#pragma once

#include <ctime>

#include "client/peer/peer_wire.h"
#include "common/version.h"

struct user_record;


extern std::time_t last_auto;
// No auto-invitation renewed yet (a fresh start).
void reset_invite();

void invite(const char* name, int announce);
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
