// What a failed ring tells the user.
#pragma once

struct user_record;

// Formats into errstr the report of a ring that failed with the daemon's
// answer code `answer` (-1: no answer at all) and returns it.
const char* ring_failure_text(const user_record* user, int answer);
