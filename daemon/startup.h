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

// Started as root, becomes `user` with the supplementary group tty (to
// write to terminals that accept messages) and no other group, for good;
// every step is checked and a failure ends the process. Started as anyone
// else, stays who it is; `named` (-u given) then asks that this be `user`.
void drop_privileges(const char* user, bool named);
