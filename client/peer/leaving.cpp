// Leaving: named in the local window; a party that left keeps its window.
#include "client/peer/leaving.h"

#include <string>

#include "client/core/user.h"
#include "client/peer/party.h"
#include "client/screen/transcript.h"
#include "client/screen/window.h"

namespace {

// Not the twin of a stream kept to the same party: its end is no news.
bool worth_naming(const user_record* user)
{
    return is_connected(user) && !has_twin_stream(user);
}

void say_left(const std::string& name)
{
    msg_term(me, (name + " left").c_str());
}

}  // namespace

void party_left(user_record* user)
{
    if (!worth_naming(user)) {
        free_user(user);
        return;
    }
    transcript_stop(user);   // the output file has all the party said
    keep_gone_window(user);
    set_title_term(user, (std::string(user->full_name) + " " + LEFT_MARK).c_str());
    say_left(user->full_name);
}

void party_deleted(user_record* user)
{
    const bool named = worth_naming(user);
    const std::string name = user->full_name;
    free_user(user);
    if (named)
        say_left(name);
}
