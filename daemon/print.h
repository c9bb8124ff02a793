// Debug lines about requests, answers and table steps (priority 7).
#pragma once

#include "common/talk_proto.h"

void print_request(const char* tag, const talk_request* request);
void print_response(const char* tag, const talk_answer* answer);
