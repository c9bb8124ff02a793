// An auto-invite caller whose notice has come: within the request limits,
// asked about later or called back at once.
#pragma once

// The caller name@host: dropped when over the rate or not a party one may
// call; asked about when auto-invite is off; else called back, ringing.
void answer_auto_caller(const char* name, const char* host);
