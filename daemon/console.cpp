/*
 * Keeps the console as module state. console_write flushes first, then either appends the piece to
 * the queue or, when queue and piece would pass CONSOLE_QUEUE_MAX, only counts the piece's lines
 * as lost. console_flush writes the queue as far as write_some gets, and once the queue is empty
 * queues the lost-lines report. A write error other than EINTR, EAGAIN or EWOULDBLOCK marks the
 * console gone, and nothing is queued or written again until console_open; console_waiting_fd
 * tells the main loop when to poll.
 */
#include "daemon/console.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

int out_fd = 1;
bool is_socket = false;
std::string queue;
unsigned long lost_lines = 0;
// Set by a hard write error; cleared only by console_open.
bool gone = false;
bool reopened = false;   // out_fd is our own descriptor   // the console failed for good (closed, no reader)

// Writes as much of buf as the console takes now; returns the count.
std::size_t write_some(const char* buf, std::size_t len)
{
    std::size_t done = 0;
    while (done < len) {
        // MSG_DONTWAIT makes a socket write return EAGAIN instead of blocking, and MSG_NOSIGNAL
        // turns a closed peer into EPIPE instead of SIGPIPE.
        ssize_t n = is_socket ? send(out_fd, buf + done, len - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : write(out_fd, buf + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            gone = true;
            queue.clear();
            lost_lines = 0;
        }
        // Zero or EAGAIN ends the loop; the caller keeps the unwritten rest queued.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void report_lost()
{
    if (lost_lines == 0)
        return;
    char line[128];
    int n = std::snprintf(line, sizeof line,
                          "SYSERR:4  %lu lines of console output were lost: the console did "
                          "not read\n",
                          lost_lines);
    // The counter is reset as the report is queued, so each loss is reported once; an unwritten
    // report waits in the queue like any other text.
    lost_lines = 0;
    queue.append(line, static_cast<std::size_t>(n));
}

}  // namespace

void console_open(int fd)
{
    // Closes only a descriptor this module opened itself, never 0 to 2 nor the descriptor being
    // taken.
    if (out_fd > 2 && out_fd != fd && reopened)
        close(out_fd);
    reopened = false;
    out_fd = fd;
    is_socket = gone = false;
    queue.clear();
    lost_lines = 0;
    struct stat st{};
    if (fstat(fd, &st) != 0)
        return;
    if (S_ISSOCK(st.st_mode)) {
        is_socket = true;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        // Opening /proc/self/fd/N makes a new open file description, so O_NONBLOCK here leaves the
        // flags of the shared descriptor alone.
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        int own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            out_fd = own;
            reopened = true;
        }
    }
}

void console_flush()
{
    if (gone)
        return;
    if (!queue.empty())
        queue.erase(0, write_some(queue.data(), queue.size()));
    // The report is queued only after earlier output is out, so it follows the lines written
    // before the loss.
    if (queue.empty() && lost_lines) {
        report_lost();
        queue.erase(0, write_some(queue.data(), queue.size()));
    }
}

void console_write(const char* buf, std::size_t len)
{
    console_flush();
    if (gone)
        return;
    if (queue.size() + len > CONSOLE_QUEUE_MAX) {
        // A piece with no newline still counts as one lost line; a piece with three newlines
        // counts three.
        lost_lines += std::max<std::size_t>(1, static_cast<std::size_t>(std::count(buf, buf + len, '\n')));
        return;
    }
    queue.append(buf, len);
    console_flush();
}

int console_waiting_fd()
{
    return gone || (queue.empty() && !lost_lines) ? -1 : out_fd;
}

unsigned long console_lost_lines()
{
    return lost_lines;
}
