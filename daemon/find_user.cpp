#include "daemon/find_user.h"

#include <sys/stat.h>
#include <utmpx.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/talk_proto.h"
#include "daemon/seams.h"

namespace {

struct session {
    std::string line;      // terminal under dev_dir, e.g. "pts/3"
    bool accepts;          // group-write bit set: "mesg y"
    struct timespec atime; // last typed on
};

std::string field_text(const char* field, std::size_t width)
{
    return std::string(field, strnlen(field, width));
}

// A terminal line names a device below dev_dir and nothing else.
bool plain_line(const std::string& line)
{
    return !line.empty() && line[0] != '/' && line.find("..") == std::string::npos;
}

// The user's sessions on existing character devices.
std::vector<session> sessions_of(const std::string& user)
{
    std::vector<session> found;
    if (utmpxname(seams.utmp_file) != 0)
        return found;
    setutxent();
    while (const utmpx* u = getutxent()) {
        if (u->ut_type != USER_PROCESS || field_text(u->ut_user, sizeof u->ut_user) != user)
            continue;
        std::string line = field_text(u->ut_line, sizeof u->ut_line);
        struct stat st {};
        if (!plain_line(line) || lstat((std::string(seams.dev_dir) + "/" + line).c_str(), &st) != 0
            || !S_ISCHR(st.st_mode))
            continue;
        found.push_back({line, (st.st_mode & S_IWGRP) != 0, st.st_atim});
    }
    endutxent();
    return found;
}

bool later(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

int find_user(const char* r_user, const char* r_tty, std::string* tty)
{
    std::string user = field_text(r_user, NAME_SIZE);
    std::string wanted = field_text(r_tty, TTY_SIZE);
    if (wanted.rfind("/dev/", 0) == 0)
        wanted.erase(0, 5);
    if (user.empty())
        return NOT_HERE;
    std::vector<session> all = sessions_of(user);
    const session* best = nullptr;
    bool named_found = false;
    for (const session& s : all) {
        if (!wanted.empty() && s.line != wanted)
            continue;
        named_found = true;
        if (s.accepts && (!best || later(s.atime, best->atime)))
            best = &s;
    }
    if (!named_found)
        return NOT_HERE;
    if (!best)
        return PERMISSION_DENIED;
    if (tty)
        *tty = best->line;
    return SUCCESS;
}
