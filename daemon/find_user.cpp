#include "daemon/find_user.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/talk_proto.h"
#include "daemon/logins.h"
#include "daemon/ring_tty.h"

namespace {

struct session_tty {
    std::string line;
    bool accepts;          // group-write bit set: "mesg y"
    struct timespec atime; // last typed on
};

std::string field_text(const char* field, std::size_t width)
{
    return std::string(field, strnlen(field, width));
}

// The sessions of the user that `r_user` stands for; `user` is set to
// the login name. A name that fills the whole field may be the first
// bytes of a longer one.
const std::vector<login_session>* callee_sessions(const char* r_user, std::string* user)
{
    *user = field_text(r_user, NAME_SIZE);
    if (user->empty())
        return nullptr;
    const std::vector<login_session>* sessions = user_sessions(*user);
    if (!sessions && user->size() == NAME_SIZE)
        sessions = sessions_by_prefix(*user, user);
    return sessions;
}

// The terminal of a session, when it is a terminal of `uid`.
bool look_at(const std::string& line, uid_t uid, session_tty* tty)
{
    int fd = open_line(line);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && callee_terminal(st, uid);
    close(fd);
    if (ok)
        *tty = session_tty{line, (st.st_mode & S_IWGRP) != 0, st.st_atim};
    return ok;
}

bool later(const session_tty& a, const session_tty& b)
{
    return a.atime.tv_sec != b.atime.tv_sec ? a.atime.tv_sec > b.atime.tv_sec
                                            : a.atime.tv_nsec > b.atime.tv_nsec;
}

}  // namespace

int find_user(const char* r_user, const char* r_tty, callee_ttys* found)
{
    std::string user;
    const std::vector<login_session>* sessions = callee_sessions(r_user, &user);
    std::string wanted = field_text(r_tty, TTY_SIZE);
    if (wanted.rfind("/dev/", 0) == 0)
        wanted.erase(0, 5);
    uid_t uid;
    if (!sessions || !session_uid(user, &uid))
        return NOT_HERE;
    std::vector<session_tty> ttys;
    bool named_found = false;
    for (const login_session& s : *sessions) {
        session_tty t;
        if ((!wanted.empty() && s.line != wanted) || !look_at(s.line, uid, &t))
            continue;
        named_found = true;
        if (t.accepts && std::none_of(ttys.begin(), ttys.end(),
                                      [&](const session_tty& o) { return o.line == t.line; }))
            ttys.push_back(t);
    }
    if (!named_found)
        return NOT_HERE;
    if (ttys.empty())
        return PERMISSION_DENIED;
    if (found) {
        std::stable_sort(ttys.begin(), ttys.end(), later);
        *found = callee_ttys{user, uid, {}};
        for (const session_tty& t : ttys)
            found->ttys.push_back(t.line);
    }
    return SUCCESS;
}
