// What voctod does before it serves: standard descriptors, the server
// socket and the resolver. Every failure is logged with its reason and
// what to do about it, and ends the process with status 1.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no socket or file of the daemon's becomes its standard output.
void open_standard_fds();

// The datagram socket bound to UDP `port` on every local address, not
// blocking.
int open_server_socket(int port);

// The resolver for callers' names (c-ares).
void start_resolver();
