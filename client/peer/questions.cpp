// The queue of questions about calls.
#include "client/peer/questions.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "client/core/error.h"
#include "client/core/user.h"
#include "client/daemon_client/stream.h"
#include "client/peer/invite.h"
#include "client/peer/party.h"
#include "client/peer/peer_stream.h"
#include "client/screen/overlay.h"

namespace {

// More than this many waiting questions are dropped: each one needs the
// user.
constexpr std::size_t QUEUE_MAX = 16;

enum class ask_kind { notice, import, rering };

struct question {
    ask_kind kind;
    std::string name, host;          // notice, import: the party asked about
    std::uint32_t addr;              // notice, import: its host's address
    std::uint32_t user_id;           // import: the sender; rering: the callee
    std::vector<unsigned char> pkt;  // import: the request to answer
    bool asking;                     // on screen now
    std::uint64_t serial;            // tells the asked one apart
};

std::deque<question> queue;
std::uint64_t next_serial;

bool same_question(const question& q, ask_kind kind, const std::string& name,
                   const std::string& host, std::uint32_t id)
{
    if (q.kind != kind)
        return false;
    if (kind == ask_kind::rering)
        return q.user_id == id;
    return q.name == name && q.host == host;
}

// Queues a question unless the same one already waits or is being asked.
void push(question q)
{
    for (const question& w : queue)
        if (same_question(w, q.kind, q.name, q.host, q.user_id))
            return;
    if (queue.size() >= QUEUE_MAX)
        return;
    q.serial = ++next_serial;
    queue.push_back(std::move(q));
}

user_record* called_by_id(std::uint32_t id)
{
    for (user_record* u = wait_list; u; u = u->next)
        if (u->user_id == id && !has_stream(u))
            return u;
    return nullptr;
}

// The party asked about is neither connected nor called, nor ourselves.
bool party_absent(const std::string& name, std::uint32_t addr)
{
    if (addr == ANY_ADDR)
        return true;
    return !find_party(name.c_str(), addr) && !is_local_party(name.c_str(), addr);
}

std::string target_of(const question& q)
{
    return q.name + "@" + q.host;
}

// The asked question leaves the queue; the next one is asked by the main
// loop's next pass.
void asked_done(std::uint64_t serial)
{
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (it->serial == serial) {
            queue.erase(it);
            return;
        }
    }
}

// The box's text, its still-open check and what a yes does, by kind.
// False when the question need not be asked (done at once, or moot).
bool prepare(const question& q, char* text, std::size_t size, std::function<bool()>& still_open,
             std::function<void()>& on_yes)
{
    const std::uint32_t addr = q.addr;
    const std::string target = target_of(q);
    switch (q.kind) {
    case ask_kind::notice: {
        if (!party_absent(q.name, addr)) {
            call_party(target.c_str(), 1, true);   // a nudge, or nothing
            return false;
        }
        std::snprintf(text, size, "Talk to %s?", target.c_str());
        still_open = [name = q.name, addr] { return party_absent(name, addr); };
        on_yes = [target] { call_party(target.c_str(), 1, true); };
        return true;
    }
    case ask_kind::import: {
        const std::uint32_t sender = q.user_id;
        still_open = [name = q.name, addr, sender] {
            return party_absent(name, addr) && connected_party(sender) != nullptr;
        };
        if (!still_open())
            return false;
        std::snprintf(text, size, "Import %s?", target.c_str());
        on_yes = [sender, pkt = q.pkt]() mutable {
            if (user_record* u = connected_party(sender))
                complete_import(u, pkt.data(), static_cast<int>(pkt.size()));
        };
        return true;
    }
    case ask_kind::rering: {
        const user_record* callee = called_by_id(q.user_id);
        if (!callee)
            return false;
        std::snprintf(text, size, "Rering %s?", callee->full_name);
        const std::uint32_t id = q.user_id;
        still_open = [id] { return called_by_id(id) != nullptr; };
        on_yes = [id] {
            if (user_record* still = called_by_id(id))
                ring_again(still);
        };
        return true;
    }
    }
    return false;
}

// Opens the question's box; the answer comes back through the callback.
void ask(question& q)
{
    char text[ERRSTR_SIZE];
    std::function<bool()> still_open;
    std::function<void()> on_yes;
    const std::uint64_t serial = q.serial;
    if (!prepare(q, text, sizeof text, still_open, on_yes)) {
        asked_done(serial);
        return;
    }
    q.asking = true;
    overlay_hooks.ask(text, std::move(still_open), [serial, on_yes](int answer) {
        asked_done(serial);
        if (answer == 'y')
            on_yes();
    });
}

}  // namespace

void defer_notice(const char* name, const char* host, std::uint32_t addr)
{
    // A party we call or talk to needs no question: nudge it at once.
    if (!party_absent(name, addr)) {
        const std::string target = std::string(name) + "@" + host;
        call_party(target.c_str(), 1, true);
        return;
    }
    push(question{ask_kind::notice, name, host, addr, 0, {}, false, 0});
}

void defer_import(user_record* sender, const unsigned char* pkt, int n, const char* name,
                  const char* host, std::uint32_t addr)
{
    push(question{ask_kind::import, name, host, addr, sender->user_id,
                  std::vector<unsigned char>(pkt, pkt + n), false, 0});
}

void defer_rering(user_record* callee)
{
    push(question{ask_kind::rering, "", "", ANY_ADDR, callee->user_id, {}, false, 0});
}

bool deferred_questions_pending()
{
    // The error box gives way to a question; any other box is the user's
    // own doing and is not interrupted.
    const bool box_in_the_way = overlay_hooks.box_open() && !overlay_hooks.box_gives_way();
    return !queue.empty() && !queue.front().asking && !box_in_the_way &&
           !overlay_hooks.question_open();
}

bool questions_waiting()
{
    return !queue.empty();
}

void serve_deferred_questions()
{
    if (deferred_questions_pending())
        ask(queue.front());
}

void reset_questions()
{
    queue.clear();
}
