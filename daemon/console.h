// The daemon's console (its standard output), written without ever
// waiting: what the console cannot take at once waits in a small queue,
// what does not fit there is dropped, and once the console reads again a
// line tells how many lines were lost.
#pragma once

#include <cstddef>

constexpr std::size_t CONSOLE_QUEUE_MAX = 16 * 1024;

// Takes descriptor `fd` as the console. A pipe or terminal is reopened
// for writing without waiting (the descriptor itself, shared with whoever
// started the daemon, keeps its flags); a socket is written with
// MSG_DONTWAIT; anything else (a file) is written as it is.
void console_open(int fd);

// Queues `len` bytes for the console and writes what it takes now; the
// piece is dropped whole when it does not fit. The default seams.output.
void console_write(const char* buf, std::size_t len);

// Writes what waits in the queue, as far as the console takes it.
void console_flush();

// The descriptor to poll for writing while something waits, else -1.
int console_waiting_fd();

// Lines dropped since the last report (tests).
unsigned long console_lost_lines();
