// Who on this host can be rung: the callee's login sessions (logins.h),
// on terminals that are the callee's (ring_tty.h).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A callee that can be rung.
struct callee_ttys {
    std::string user;               // the whole login name
    uid_t uid = 0;
    std::vector<std::string> ttys;  // accepting terminals, the one to try first first
};

// Answer code for ringing `r_user` (a 12-byte field) at `r_tty` (a 16-byte
// field, empty for any terminal). A name that fills its whole field may be
// cut: it stands for the one logged-in user whose name begins with it.
// SUCCESS fills `found` (when not null): `r_tty` when given, else every
// accepting terminal, the one typed on last first. NOT_HERE: no session
// on a terminal of the callee's, or `r_tty` is not one of them.
// PERMISSION_DENIED: sessions, but none accepts messages.
int find_user(const char* r_user, const char* r_tty, callee_ttys* found = nullptr);
