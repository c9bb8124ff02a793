// The announcement of a call on the daemon's console.
#pragma once

#include <string>

#include "common/talk_proto.h"

constexpr std::size_t ANNOUNCE_LINE_MAX = 119;

int announce(const talk_request* request, const char* remote_machine);
int announce_proc(const talk_request* request, const char* remote_machine);
void print_mesg(const talk_request* request, const char* remote_machine);

// The block for a call now (the wall clock of seams.now(), seams.h).
std::string mesg_now(const talk_request* request, const char* remote_machine);
// The block for a call at `hour`:`minute`.
std::string build_mesg(const talk_request* request, const char* remote_machine, int hour,
                       int minute);
