// Writing an announcement block to a user's terminal. A terminal is a
// line under seams.dev_dir that is reached without following any link,
// and a character device that the callee owns.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// Whether `line` can name a terminal: one or two parts ("pts/3", "tty1",
// "console") of letters, digits, '.', '_' and '-', none "." or "..".
bool plain_line(const std::string& line);

// An O_PATH descriptor of `line` under seams.dev_dir, no link followed on
// the way, or -1 with errno set (EINVAL for a line that is not plain).
int open_line(const std::string& line);

// Whether `st` is a terminal of user `uid`: a character device it owns.
bool callee_terminal(const struct stat& st, uid_t uid);

// Writes `block` to the terminal `line` of user `uid` without waiting for
// it: opened without becoming the controlling terminal and non-blocking,
// checked again once open, one write. A terminal that cannot be opened,
// is not the callee's, or takes less than the whole block is named in a
// log line. Returns true when the whole block was written.
bool ring_tty(const std::string& line, uid_t uid, const std::string& block);
