// The local keyboard: hands bytes to a waiting question, an open menu or a
// running command, and otherwise shows and sends them as conversation text.
#include "client/peer/keyboard.h"

#include <cstring>

#include "client/core/dispatch.h"
#include "client/core/ending.h"
#include "client/core/error.h"
#include "client/core/user.h"
#include "client/peer/conversation.h"
#include "client/peer/key_sequence.h"
#include "client/peer/peer_stream.h"
#include "client/screen/history.h"
#include "client/screen/overlay.h"
#include "client/screen/window.h"

unsigned char* io_ptr = nullptr;
int io_len = 0;

bool keys_waiting()
{
    return io_len > 0;
}

void reset_keyboard()
{
    io_ptr = nullptr;
    io_len = 0;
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
            p[i] = user->edit_rub;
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

// Removes the key sequences from the bytes; returns how many are left.
int drop_key_sequences(unsigned char* data, int n)
{
    int out = 0;
    for (int i = 0; i < n;) {
        term_key key;
        int len = key_sequence(data + i, n - i, &key);
        if (len > 0) {
            i += len;
            continue;
        }
        if (len == KEY_SEQ_INCOMPLETE)
            break;
        data[out++] = data[i++];
    }
    return out;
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

}  // namespace

// Key sequences are taken out first; one cut by the end of the read is
// dropped with it.
void my_input(user_record* user, unsigned char* data, int n)
{
    if (input_flag) {
        // A question waits: its answer never comes from a terminal key.
        io_ptr = data;
        io_len = drop_key_sequences(data, n);
        return;
    }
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

namespace {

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
