// A party leaves: the local window says so before the party's window goes.
#pragma once

struct user_record;

// Frees the record of a party whose stream ended or who was deleted from
// the menu; a connected party's leaving shows "[name left]" in the local
// window (not for the twin of a stream kept to the same party).
void party_left(user_record* user);
