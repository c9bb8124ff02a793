// Who on this host can be rung: the callee's login sessions from the login
// records (seams.utmp_file), their terminals under seams.dev_dir.
#pragma once

#include <string>

// Answer code for ringing `r_user` (a 12-byte field) at `r_tty` (a 16-byte
// field, empty for any terminal). SUCCESS sets `tty` (when not null) to the
// terminal line to ring, e.g. "pts/3": `r_tty` when given, else the
// accepting terminal typed on last. NOT_HERE: no session, or `r_tty` is not
// one of them. PERMISSION_DENIED: sessions, but none accepts messages.
int find_user(const char* r_user, const char* r_tty, std::string* tty = nullptr);
