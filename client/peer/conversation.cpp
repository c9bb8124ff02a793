// Conversation text: the local user's out to the peers and into the local
// window, a peer's into its transcript and its window.
#include "client/peer/conversation.h"

#include "client/screen/interpreter.h"
#include "client/peer/peer_stream.h"
#include "client/screen/transcript.h"

void say(user_record* user, const unsigned char* text, int n)
{
    if (n <= 0)
        return;
    // Out to the peers first: the local echo need not hold them up.
    send_users(user, text, n);
    show_input(user, text, n);
}

void hear(user_record* user, const unsigned char* text, int n)
{
    if (n <= 0)
        return;
    transcript_feed(user, true);
    show_input(user, text, n);
    transcript_feed(user, false);
}
