// Ringing the person called: in murmo when it waits there with its
// auto-invite port, else on the terminal the login records choose (or, in
// console mode, on the daemon's console only).
#pragma once

#include <cstdint>

#include "common/talk_proto.h"
#include "daemon/origin.h"

// The answer code for an ANNOUNCE before anything is stored: SUCCESS when
// the callee can be rung, else what find_user says.
int callee_answer(const talk_request* request);

// Rings the callee of a new (or re-announced) call from `machine`. The
// console gets the announcement block as the record of the call. Returns
// the answer code: FAILED when no terminal of the callee's took the block.
int ring_callee(const talk_request* request, const char* machine);

// Logs, within the limits of warn_limit.h, an ANNOUNCE answered NOT_HERE,
// PERMISSION_DENIED or MACHINE_UNKNOWN: the administrator's record of
// calls that rang nobody.
void log_refused(const talk_request* request, int answer, const request_origin& from);
