// The local window's message about the calls in progress.
#include "client/peer/call_status.h"

#include <string>

#include "client/core/user.h"
#include "client/daemon_client/stream.h"
#include "client/screen/window.h"

namespace {

// The message names calls in progress: when they are gone it must change.
bool naming_calls;
std::string last_line;
bool line_fresh;   // last_line is news: the message shows it

struct phase_text {
    std::uint8_t phase;
    const char* lead;
    char* user_record::*name;   // what names the call
};

// In the order the message lists them; "Ringing" keeps the callee's user
// name as it always had, and a look-up names the host.
constexpr phase_text phases[] = {
    {CALL_RESOLVING, "Looking up ", &user_record::host_str},
    {CALL_LOOKING, "Calling ", &user_record::full_name},
    {CALL_CONNECTING, "Connecting to ", &user_record::full_name},
    {CALL_RINGING, "Ringing ", &user_record::user_name},
    {CALL_WAITING, "Waiting for an answer from ", &user_record::full_name},
};

// Parts after the first start in lower case: "X; ringing bob...".
void append_part(std::string* text, std::string part)
{
    if (part.empty())
        return;
    if (!text->empty()) {
        *text += "; ";
        if (part[0] >= 'A' && part[0] <= 'Z')
            part[0] = static_cast<char>(part[0] - 'A' + 'a');
    }
    *text += part;
}

// "Ringing bob, carol...; calling dave@hostd..." from wait_list, oldest
// call first; empty when nothing is pending.
std::string pending_text()
{
    std::string text;
    for (const phase_text& p : phases) {
        std::string names;
        for (const user_record* u = wait_list; u; u = u->next) {
            if (u->call.phase != p.phase)
                continue;
            const std::string name = u->*p.name;
            names = names.empty() ? name : name + ", " + names;
        }
        if (names.empty())
            continue;
        append_part(&text, std::string(p.lead) + names + "...");
    }
    return text;
}

}  // namespace

void set_call_phase(user_record* user, std::uint8_t phase)
{
    user->call.phase = phase;
    show_call_status();
}

void show_call_status()
{
    if (!me)
        return;
    const std::string pending = pending_text();
    if (pending.empty() && !line_fresh && !naming_calls)
        return;   // the message says something else: leave it
    std::string text = line_fresh ? last_line : std::string();
    if (!pending.empty())
        append_part(&text, pending);
    else if (!connect_list && auto_fd >= 0)
        append_part(&text, "Waiting for connection...");
    else if (text.empty() && !connect_list)
        text = "Nobody is being called";
    naming_calls = !pending.empty();
    if (text.empty())
        return;
    // Cleared first, so the terminal gets the new text whole rather than
    // the characters where it differs from the old one.
    msg_term(me, "");
    msg_term(me, text.c_str());
}

void show_idle_status()
{
    if (line_fresh)
        show_call_status();
    else
        msg_term(me, "Waiting for connection...");
}

void note_call_line(const char* text)
{
    last_line = text;
    line_fresh = true;
}

void call_line(const char* text)
{
    note_call_line(text);
    show_call_status();
}

void call_connected(user_record* user)
{
    user->call.phase = CALL_NONE;
    line_fresh = false;
    show_call_status();
}

void reset_call_status()
{
    naming_calls = false;
    line_fresh = false;
    last_line.clear();
}
