// Auto-invite notices to murmo users. Each is a non-blocking connection to
// the user's auto-invite port that the receive loop watches; none holds the
// daemon up, and each gives up after NOTICE_TIME_LIMIT_MS.
#pragma once

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/time.h>

#include <string>

#include "common/talk_proto.h"

constexpr int NOTICE_TIME_LIMIT_MS = 1000;
constexpr int NOTICE_PENDING_MAX = 32;

// Told once per notice whether it was delivered; `why` names the failure.
using notice_done_fn = void (*)(const talk_request& call, const std::string& machine,
                                bool delivered, const char* why);

// Starts telling the murmo at `port` that `call` (its l_user) from `machine`
// is calling, when `port` is still a listening port of the callee (r_user)
// on this host. `done` may run before this returns (the connection failed at
// once, or too many are pending).
void start_notice(const sockaddr_in& port, const talk_request& call, const std::string& machine,
                  notice_done_fn done);

// Adds the descriptors waiting to become writable; returns the highest, or
// -1 when none is pending.
int notice_fds(fd_set* writable);
// The time until the next notice gives up, in *tv; null when none is pending.
timeval* notice_wait(timeval* tv);
// Finishes the notices whose connections are ready and gives up on those
// past their time.
void serve_notices(const fd_set* writable);
// Notices under way.
int notices_pending();
