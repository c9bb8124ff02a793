// voctod's main loop: requests, the resolver's sockets and time-outs, and
// a console that waits for output, until SIGTERM or SIGINT.
#pragma once

// Serves on `sock` until SIGTERM or SIGINT arrives; logs the last line,
// gives the console a moment to take what waits, and returns 0.
int run_daemon(int sock);
