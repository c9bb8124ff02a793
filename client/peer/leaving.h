// A party leaves: the local window says so, and the party's window stays
// with its text, marked in its title, until the user removes it.
#pragma once

struct user_record;

// The title mark of a window whose party has left.
constexpr const char* LEFT_MARK = "[left]";

// A party's stream ended: a connected party's window stays as a gone window
// (user.h) titled with LEFT_MARK, and "[name left]" shows in the local
// window; any other record (a dropped twin, a first exchange that failed)
// is freed.
void party_left(user_record* user);
// The user deleted the party from the menu: its record and window go; a
// connected party's leaving is named in the local window too.
void party_deleted(user_record* user);
