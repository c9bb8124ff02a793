// Who may answer an invitation: a connection accepted on a user's listening
// socket is kept only when it comes from that user's host.
#pragma once

#include <netinet/in.h>

struct user_record;

// True when `from` is an address of the invited user's host (the one its
// name resolved to for the call, another address of that name, or, for a
// user on this machine, any address of this machine). Otherwise says in
// the local window that a stranger was turned away, and returns false.
bool from_callee_host(const user_record* user, const sockaddr_in& from);
