/*
 * Writes an announcement to a callee's terminal, reaching the line only under seams.dev_dir.
 * plain_line restricts the name, and open_line walks at most one subfolder to get an O_PATH
 * descriptor. ring_tty checks that the descriptor's file is a character device of the callee
 * before reopening it through /proc/self/fd for a single write.
 */
#include "daemon/ring_tty.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "daemon/log.h"
#include "daemon/seams.h"

namespace {

bool plain_part(const std::string& part)
{
    // Rejecting "." and ".." keeps a part from naming dev_dir itself or leaving it.
    if (part.empty() || part == "." || part == "..")
        return false;
    for (char c : part)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
              || c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

// openat() that names the error of a link met on the way: ELOOP.
int open_part(int dir, const std::string& part, int flags)
{
    return openat(dir, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

// Opens an O_PATH descriptor of the file behind `fd` for writing; the
// same file, whatever its name now leads to.
int reopen_for_writing(int fd)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return open(self.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool write_block(int fd, const std::string& line, const std::string& block)
{
    ssize_t n;
    do
        n = write(fd, block.data(), block.size());
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(block.size()))
        return true;
    if (n < 0)
        log_line(LOG_PRI_WARN, "announce: write to %s failed: %m", line.c_str());
    else
        log_line(LOG_PRI_WARN, "announce: %s took %zd of %zu bytes", line.c_str(), n,
                 block.size());
    return false;
}

}  // namespace

bool plain_line(const std::string& line)
{
    std::size_t slash = line.find('/');
    if (slash == std::string::npos)
        return plain_part(line);
    // At most one slash is allowed. "pts/3" splits into "pts" and "3", while "a/b/c" fails because
    // "b/c" still holds a '/'.
    return plain_part(line.substr(0, slash)) && plain_part(line.substr(slash + 1));
}

int open_line(const std::string& line)
{
    if (!plain_line(line)) {
        errno = EINVAL;
        return -1;
    }
    int dir = open(seams.dev_dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    std::size_t slash = line.find('/');
    if (slash != std::string::npos) {
        int sub = open_part(dir, line.substr(0, slash), O_PATH | O_DIRECTORY);
        // errno is saved around close, so the caller sees why openat failed rather than close's
        // result.
        int saved = errno;
        close(dir);
        errno = saved;
        if (sub < 0)
            return -1;
        dir = sub;
    }
    // Without a slash the whole line is the name. With one, the part after it is opened in the
    // subfolder.
    int fd = open_part(dir, line.substr(slash == std::string::npos ? 0 : slash + 1), O_PATH);
    int saved = errno;
    close(dir);
    errno = saved;
    return fd;
}

bool callee_terminal(const struct stat& st, uid_t uid)
{
    return S_ISCHR(st.st_mode) && st.st_uid == uid;
}

bool ring_tty(const std::string& line, uid_t uid, const std::string& block)
{
    const char* name = line.c_str();
    int path_fd = open_line(line);
    if (path_fd < 0) {
        log_line(LOG_PRI_WARN, "announce: cannot open %s: %m", name);
        return false;
    }
    struct stat before {}, st {};
    // Checked on the O_PATH descriptor first, so only a character device owned by `uid` goes on to
    // be opened for writing.
    if (fstat(path_fd, &before) != 0 || !callee_terminal(before, uid)) {
        log_line(LOG_PRI_WARN, "announce: %s is not a terminal of uid %u", name,
                 static_cast<unsigned>(uid));
        close(path_fd);
        return false;
    }
    int fd = reopen_for_writing(path_fd);
    int saved = errno;
    close(path_fd);
    if (fd < 0) {
        errno = saved;
        log_line(LOG_PRI_WARN, "announce: cannot open %s: %m", name);
        return false;
    }
    // What was opened must still be that terminal, and still the callee's.
    if (fstat(fd, &st) != 0 || !same_file(st, before) || !callee_terminal(st, uid) || !isatty(fd)) {
        log_line(LOG_PRI_WARN, "announce: %s is not a terminal of uid %u", name,
                 static_cast<unsigned>(uid));
        close(fd);
        return false;
    }
    bool done = write_block(fd, line, block);
    close(fd);
    return done;
}
