// Checking, decoding and answering one request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/talk_proto.h"

// Reverse lookup of an IPv4 address (network order) into `out`; 0 on
// success. Tests replace it.
extern int (*lookup_host)(std::uint32_t addr, char* out, std::size_t size);

void process_request(talk_request* request, talk_answer* response);
void do_announce(talk_request* request, talk_answer* response);
