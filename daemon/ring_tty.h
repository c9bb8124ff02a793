// Writing an announcement block to a user's terminal.
#pragma once

#include <string>

// Writes `block` to the terminal `line` (e.g. "pts/3") under seams.dev_dir without
// waiting for it: opened without becoming the controlling terminal, without
// following a link, non-blocking; one write. A terminal that cannot be
// opened or takes less than the whole block is named in a log line.
// Returns true when the whole block was written.
bool ring_tty(const std::string& line, const std::string& block);
