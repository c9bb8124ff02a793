/*
 * Caches the login-record file as a map from user name to sessions. Each user_sessions call runs
 * refresh, which stats the file and rereads it whole only when path, device, inode, size or
 * modification time differ from the cached key, or when the last read came within a tick of the
 * file's time. session_uid and sessions_by_prefix use the map as last read and do not refresh. A
 * reread replaces every entry, so each uid is asked again after it.
 */
#include "daemon/logins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>

#include "daemon/seams.h"

namespace {

struct user_logins {
    std::vector<login_session> sessions;
    int uid_known = 0;   // 0 not asked yet, 1 known, -1 no account
    uid_t uid = 0;
};

// What identifies one version of the file.
struct file_key {
    // A default key has an empty path, so it never equals the key of a file that stat found, and
    // the next refresh reads.
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};

    bool operator==(const file_key& o) const
    {
        return path == o.path && dev == o.dev && ino == o.ino && size == o.size
            && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// File times come from a clock that moves in ticks: a change made within
// a tick of the time the file shows keeps that time. A file read that
// close to its time is read again at the next look-up.
constexpr long TICK_NS = 20 * 1000 * 1000;
constexpr std::size_t RECORDS_PER_READ = 1024;

std::map<std::string, user_logins> users;
file_key cached;
// Starts true so that the first look-up reads the file.
bool racy = true;
unsigned long reads = 0;

std::string field_text(const char* field, std::size_t width)
{
    return std::string(field, strnlen(field, width));
}

file_key key_of(const std::string& path, const struct stat& st)
{
    return file_key{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool close_to_now(const timespec& t)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The gap in nanoseconds: a file time 10 ms before now gives 10,000,000, under the 20,000,000
    // tick, so the read counts as racy; file times ahead of the clock are checked the same way.
    long long ns = (static_cast<long long>(now.tv_sec) - t.tv_sec) * 1000000000LL
                 + (now.tv_nsec - t.tv_nsec);
    return ns < TICK_NS && ns > -TICK_NS;
}

void add_record(const utmp& u)
{
    // Only user-process records with both a name and a terminal become sessions.
    if (u.ut_type != USER_PROCESS || u.ut_user[0] == '\0' || u.ut_line[0] == '\0')
        return;
    users[field_text(u.ut_user, sizeof u.ut_user)].sessions.push_back(
        login_session{field_text(u.ut_line, sizeof u.ut_line), u.ut_pid, u.ut_tv.tv_sec});
}

// Reads every whole record of `fd`.
void read_records(int fd)
{
    std::unique_ptr<utmp[]> buf(new utmp[RECORDS_PER_READ]);
    const std::size_t want = RECORDS_PER_READ * sizeof(utmp);
    std::size_t have = 0;   // bytes in buf
    for (;;) {
        // Reads into the space left after any partial record kept from the last read.
        ssize_t n = read(fd, reinterpret_cast<char*>(buf.get()) + have, want - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += static_cast<std::size_t>(n);
        std::size_t whole = have / sizeof(utmp);
        for (std::size_t i = 0; i < whole; ++i)
            add_record(buf[i]);
        // The bytes of a partial record move to the front to be completed by the next read; with
        // 2.5 records in the buffer, two are added and half waits. A partial record left at end of
        // file is dropped.
        std::size_t rest = have - whole * sizeof(utmp);
        std::memmove(buf.get(), reinterpret_cast<char*>(buf.get()) + whole * sizeof(utmp), rest);
        have = rest;
    }
}

void read_file(const std::string& path)
{
    // The map is emptied before opening, so a file that cannot be opened or is not regular leaves
    // no sessions.
    users.clear();
    cached = file_key{};
    racy = true;
    ++reads;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        cached = key_of(path, st);
        // The time is taken before reading, so a change made during the read within the same tick
        // still forces a reread.
        racy = close_to_now(st.st_mtim);
        read_records(fd);
    }
    close(fd);
}

// Brings the map up to date with the file.
void refresh()
{
    const std::string path = seams.utmp_file;
    struct stat st {};
    // A missing file means nobody is logged in; the empty key makes the next refresh read the file
    // once it exists.
    if (stat(path.c_str(), &st) != 0) {
        users.clear();
        cached = file_key{};
        return;
    }
    if (racy || !(key_of(path, st) == cached))
        read_file(path);
}

}  // namespace

const std::vector<login_session>* user_sessions(const std::string& user)
{
    refresh();
    auto it = users.find(user);
    return it == users.end() ? nullptr : &it->second.sessions;
}

bool session_uid(const std::string& user, uid_t* uid)
{
    auto it = users.find(user);
    if (it == users.end())
        return false;
    user_logins& u = it->second;
    // A failed look-up is kept as -1 too, so seams.user_uid is not asked again for that name until
    // the file is reread.
    if (u.uid_known == 0)
        u.uid_known = seams.user_uid(user.c_str(), &u.uid) ? 1 : -1;
    *uid = u.uid;
    return u.uid_known > 0;
}

const std::vector<login_session>* sessions_by_prefix(const std::string& prefix,
                                                     std::string* user)
{
    // The map is sorted, so all names beginning with the prefix lie together from lower_bound; the
    // match is unique only when the first begins and the next does not. Prefix "abc" with users
    // "abcd" and "abce" gives null.
    auto it = users.lower_bound(prefix);
    auto begins = [&](decltype(it) i) {
        return i != users.end() && i->first.compare(0, prefix.size(), prefix) == 0;
    };
    if (!begins(it) || begins(std::next(it)))
        return nullptr;
    *user = it->first;
    return &it->second.sessions;
}

unsigned long login_reads()
{
    return reads;
}

void forget_logins()
{
    // The empty key and racy flag make the next look-up read the file again.
    users.clear();
    cached = file_key{};
    racy = true;
}
