#include "daemon/ring_tty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "daemon/log.h"
#include "daemon/seams.h"

bool ring_tty(const std::string& line, const std::string& block)
{
    std::string path = std::string(seams.dev_dir) + "/" + line;
    int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        log_line(LOG_PRI_WARN, "announce: cannot open %s: %m", line.c_str());
        return false;
    }
    // What was opened must still be a terminal, not a file put in its place.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) {
        log_line(LOG_PRI_WARN, "announce: %s is not a terminal", line.c_str());
        close(fd);
        return false;
    }
    ssize_t n;
    do
        n = write(fd, block.data(), block.size());
    while (n < 0 && errno == EINTR);
    int saved = errno;
    close(fd);
    if (n == static_cast<ssize_t>(block.size()))
        return true;
    errno = saved;
    if (n < 0)
        log_line(LOG_PRI_WARN, "announce: write to %s failed: %m", line.c_str());
    else
        log_line(LOG_PRI_WARN, "announce: %s took %zd of %zu bytes", line.c_str(), n,
                 block.size());
    return false;
}
