// Keys typed while a daemon transaction blocks the loop.
#include "client/peer/typing_ahead.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/ending.h"
#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/peer/keyboard.h"
#include "client/screen/overlay.h"

namespace {

constexpr unsigned char KEY_ESCAPE = 0x1B;

// From the first Escape of a read on: the menu it opens must not run in
// the middle of a transaction.
std::vector<unsigned char> held;
std::vector<unsigned char> joined;
bool serving;

// Only plain conversation is served: a question, menu or command takes
// keys its own way, in its own loop; keys still pending from the read that
// started the wait (io_len) come first.
bool can_serve()
{
    return me && !serving && held.empty() && io_len <= 0 && !overlay_active() &&
           !connection_closed();
}

void type_while_waiting()
{
    if (!can_serve())
        return;
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
        return;
    unsigned char buf[256];
    const ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0)
        return;   // the main loop's reader sees the end or the error again
    const auto* esc = static_cast<unsigned char*>(std::memchr(buf, KEY_ESCAPE, n));
    const int text = esc ? static_cast<int>(esc - buf) : static_cast<int>(n);
    if (text > 0) {
        serving = true;
        my_input(me, buf, text);
        serving = false;
    }
    held.assign(buf + text, buf + n);
}

long held_due()
{
    return held.empty() || serving ? -1 : 0;
}

void hand_on_held()
{
    if (held.empty() || serving)
        return;
    int n = 0;
    unsigned char* keys = with_typed_ahead(nullptr, &n);
    my_input(me, keys, n);
}

}  // namespace

void start_typing_ahead()
{
    while_waiting = type_while_waiting;
    add_timer(held_due, hand_on_held);
}

unsigned char* with_typed_ahead(unsigned char* data, int* n)
{
    if (held.empty())
        return data;
    joined = held;
    held.clear();
    if (*n > 0)
        joined.insert(joined.end(), data, data + *n);
    *n = static_cast<int>(joined.size());
    return joined.data();
}

void reset_typing_ahead()
{
    held.clear();
    joined.clear();
    serving = false;
}
