// Who may answer an invitation. A connection accepted on a pending call's
// listening socket belongs to the pending call to that login name whose
// host it comes from: found by the addresses at hand, else by the name of
// its address, looked up beside the event loop while the connection waits
// (at most timing.callee_check_ms). A connection from no host called is
// refused, with a line in the local window.
#pragma once

#include <netinet/in.h>

#include <cstdint>

struct user_record;

// Decides whose `conn` is, accepted from `from` on `listener`'s listening
// socket: hands it to take_callee now or once the look-ups have answered,
// or closes it.
void check_callee(const user_record* listener, int conn, const sockaddr_in& from);
// The listening call to the login name `name` whose host has `address`
// (the one it was called at, another address at hand of its name, or, for
// a host on this machine, any address of this machine); null when none.
user_record* callee_by_address(const char* name, std::uint32_t address);
// The listening call to `name` on the host called `host`: by the name it
// was called by, or by the name of its address when that is at hand.
user_record* callee_by_host_name(const char* name, const char* host);
// Connections waiting for their look-ups (tests).
int callee_checks_pending();
// Closes the waiting connections and forgets them.
void reset_callee_check();
