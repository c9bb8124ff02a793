// The login records (seams.utmp_file), kept as a map from user name to
// sessions. The file is read whole, in large reads, only when it changes:
// every look-up costs one stat(), however many records the file holds.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

struct login_session {
    std::string line;   // terminal under seams.dev_dir, e.g. "pts/3"
    pid_t pid;          // the session's process
    long since;         // login time, seconds since the epoch
};

// The sessions of `user` (a whole login name), oldest record first, or
// null when the user has none.
const std::vector<login_session>* user_sessions(const std::string& user);

// The user id of `user`, who has sessions (seams.user_uid, asked once per
// reading of the file); false when the name has no account.
bool session_uid(const std::string& user, uid_t* uid);

// The sessions of the one logged-in user whose name begins with `prefix`,
// as user_sessions read them last; *user is set to that name. Null when
// no user's name or more than one begins so.
const std::vector<login_session>* sessions_by_prefix(const std::string& prefix,
                                                     std::string* user);

// How often the file has been read (tests, benchmark).
unsigned long login_reads();

// Forgets what was read (tests).
void forget_logins();
