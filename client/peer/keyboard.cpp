// The local keyboard: hands bytes to a waiting question, an open menu or a
// running command, and otherwise shows and sends them as conversation text.
#include "client/peer/keyboard.h"

#include <cstring>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/ending.h"
#include "client/core/error.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/peer/conversation.h"
#include "client/peer/key_sequence.h"
#include "client/peer/peer_stream.h"
#include "client/screen/history.h"
#include "client/screen/overlay.h"
#include "client/screen/window.h"

unsigned char* io_ptr = nullptr;
int io_len = 0;

namespace {

// Keys held back from the end of a read (see my_input), and when they are
// decided.
constexpr int HOLD_MAX = 16;
unsigned char held[HOLD_MAX];
int held_len;
long held_until_ms;
// The held keys and the next read, joined.
std::vector<unsigned char> joined;

}  // namespace

void reset_keyboard()
{
    io_ptr = nullptr;
    io_len = 0;
    held_len = 0;
    joined.clear();
}

namespace {

constexpr unsigned char KEY_RETURN = 0x0D;
constexpr unsigned char KEY_NEWLINE = 0x0A;
constexpr unsigned char KEY_INTERRUPT = 0x03;
constexpr unsigned char KEY_ESCAPE = 0x1B;
constexpr unsigned char KEY_REDRAW_L = 0x0C;
constexpr unsigned char KEY_REDRAW_R = 0x12;

bool is_redraw_key(unsigned char c)
{
    return c == KEY_REDRAW_L || c == KEY_REDRAW_R;
}

// Translates the conversation bytes up to the first Escape in place and
// returns how many there are. Ctrl-C ends the program here, before any of
// them is shown or sent.
int translate_keys(user_record* user, unsigned char* p, int left)
{
    int i = 0;
    for (; i < left; ++i) {
        unsigned char c = p[i];
        if (user->term_erase != 0 && c == user->term_erase)
            p[i] = user->stream.edit_rub;
        else if (c == KEY_RETURN)
            p[i] = KEY_NEWLINE;
        else if (c == KEY_INTERRUPT)
            bail(0);
        else if (c == KEY_ESCAPE)
            break;
    }
    return i;
}

// Says translated conversation text, one run between redraw keys at a
// time.
void send_text(user_record* user, unsigned char* p, int len)
{
    while (len > 0) {
        int run = 0;
        while (run < len && !is_redraw_key(p[run]))
            ++run;
        if (run > 0)
            say(user, p, run);
        p += run;
        len -= run;
        if (len > 0) {
            redraw_all_terms();
            ++p;
            --len;
        }
    }
}

void send_flags_packet(unsigned char type)
{
    for (user_record* u = connect_list; u; u = u->next)
        if (is_current_kind(u))
            send_flags_oob(u->fd, type, me->flags);
}

// A key the terminal sent as a sequence. It never reaches a peer, a box or
// a question; with no box open, the page keys scroll a window's history and
// the function keys choose which window that is.
void take_key(term_key key)
{
    if (overlay_hooks.box_open())
        return;
    if (key == term_key::page_up)
        history_page(1);
    else if (key == term_key::page_down)
        history_page(-1);
    else if (int f = function_key_number(key))
        history_choose(nth_window_term(f));
    else
        history_live_all();
}

// The keys that scroll a history or choose the window to scroll.
bool reads_history(term_key key)
{
    return key == term_key::page_up || key == term_key::page_down || function_key_number(key) != 0;
}

// Bytes before the first key sequence (or all of them); *len is that
// sequence's length, or KEY_SEQ_INCOMPLETE when the data ends inside it.
int text_before_key(const unsigned char* data, int n, int* len, term_key* key)
{
    for (int i = 0; i < n; ++i) {
        if (data[i] != KEY_ESCAPE)
            continue;
        int k = key_sequence(data + i, n - i, key);
        if (k != KEY_SEQ_NONE) {
            *len = k;
            return i;
        }
    }
    *len = 0;
    return n;
}

void dispatch_keys(user_record* user, unsigned char* data, int n);
void take_keys(user_record* user, unsigned char* data, int n);

// Length of what the read ends with that may be the start of a key: a lone
// Escape or an unfinished sequence; 0 when it ends otherwise. A sequence
// never holds an Escape, so only the last one can start it.
int unfinished_tail(const unsigned char* data, int n)
{
    const int from = n > HOLD_MAX ? n - HOLD_MAX : 0;
    for (int i = n - 1; i >= from; --i) {
        if (data[i] != KEY_ESCAPE)
            continue;
        term_key key;
        if (i == n - 1 || key_sequence(data + i, n - i, &key) == KEY_SEQ_INCOMPLETE)
            return n - i;
        return 0;
    }
    return 0;
}

long held_due()
{
    if (held_len == 0)
        return -1;
    const long left = held_until_ms - monotonic_ms();
    return left > 0 ? left : 0;
}

// The held keys' time is up: a lone Escape is the Escape key; the start of
// a sequence whose rest never came is no key at all.
void decide_held()
{
    if (held_len == 0 || held_due() > 0)
        return;
    const bool escape_key = held_len == 1;
    held_len = 0;
    if (escape_key && me) {
        unsigned char key = KEY_ESCAPE;
        take_keys(me, &key, 1);
    }
}

// Puts the held keys before the new ones.
unsigned char* with_held(unsigned char* data, int* n)
{
    if (held_len == 0)
        return data;
    joined.assign(held, held + held_len);
    joined.insert(joined.end(), data, data + *n);
    held_len = 0;
    *n = static_cast<int>(joined.size());
    return joined.data();
}

// Holds the end of the keys that may start a key; returns what is left.
int hold_tail(unsigned char* data, int n)
{
    const int tail = unfinished_tail(data, n);
    if (tail == 0)
        return n;
    std::memmove(held, data + n - tail, static_cast<std::size_t>(tail));
    held_len = tail;
    held_until_ms = monotonic_ms() + timing.key_hold_ms;
    add_timer(held_due, decide_held);
    return n - tail;
}

}  // namespace

// A command running in the local window gets every byte as typed, and its
// own terminal decides what a lone Escape is.
void my_input(user_record* user, unsigned char* data, int n)
{
    data = with_held(data, &n);
    if (!overlay_hooks.command_running())
        n = hold_tail(data, n);
    take_keys(user, data, n);
}

namespace {

// Key sequences are taken out first.
void take_keys(user_record* user, unsigned char* data, int n)
{
    // The conversation is over and the user has seen it: any key ends,
    // but the page and function keys still read back what was said.
    if (connection_closed()) {
        while (n > 0) {
            int len;
            term_key key = term_key::other;
            if (text_before_key(data, n, &len, &key) != 0 || len <= 0 || !reads_history(key))
                bail(0);
            take_key(key);
            data += len;
            n -= len;
        }
        return;
    }
    while (n > 0) {
        if (overlay_hooks.command_running()) {   // the command gets every byte as typed
            dispatch_keys(user, data, n);
            return;
        }
        int len;
        term_key key = term_key::other;
        int text = text_before_key(data, n, &len, &key);
        if (text > 0) {
            history_live_all();
            dispatch_keys(user, data, text);
        }
        if (text == n || len == KEY_SEQ_INCOMPLETE)
            return;
        take_key(key);
        data += text + len;
        n -= text + len;
    }
}

void dispatch_keys(user_record* user, unsigned char* data, int n)
{
    unsigned char* p = data;
    int left = n;
    while (left > 0) {
        if (overlay_hooks.box_open()) {
            int before = left;
            io_ptr = p;
            io_len = left;
            overlay_hooks.box_keys();
            p = io_ptr;
            left = io_len;
            io_len = 0;
            // A menu that neither takes a byte nor closes would spin here.
            if (left <= 0 || (overlay_hooks.box_open() && left == before))
                break;
        }
        if (overlay_hooks.command_running()) {
            io_ptr = p;
            io_len = left;
            overlay_hooks.command_keys();
            io_len = 0;
            break;
        }
        if (overlay_hooks.box_open())
            continue;

        int len = translate_keys(user, p, left);
        send_text(user, p, len);
        p += len;
        left -= len;
        if (left == 0)
            break;

        // The Escape key: the menu takes what follows it.
        ++p;
        --left;
        if (overlay_hooks.open_main_box() == 0 && left == 0)
            overlay_hooks.box_keys();
    }
}

}  // namespace

void lock_flags(std::uint32_t flags)
{
    me->flags = flags | FLAG_LOCKED;
    send_flags_packet(OOB_LOCK);
}

void unlock_flags()
{
    me->flags = def_flags;
    send_flags_packet(OOB_UNLOCK);
}
