// The queue of questions about calls.
#include "client/peer/questions.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "client/core/dispatch.h"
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
    std::uint32_t user_id;           // import: the sender; rering: the callee
    std::vector<unsigned char> pkt;  // import: the request to answer
    bool asking;                     // on screen now
};

std::deque<question> queue;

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
    queue.push_back(std::move(q));
}

user_record* connected_by_id(std::uint32_t id)
{
    for (user_record* u = connect_list; u; u = u->next)
        if (u->user_id == id)
            return u;
    return nullptr;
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

void ask(question& q)
{
    char text[ERRSTR_SIZE];
    const std::uint32_t addr =
        q.kind == ask_kind::rering ? ANY_ADDR : get_host_addr(q.host.c_str());
    switch (q.kind) {
    case ask_kind::notice: {
        if (!party_absent(q.name, addr)) {
            call_party(target_of(q).c_str(), 1, true);   // a nudge, or nothing
            return;
        }
        std::snprintf(text, sizeof text, "Talk to %s?", target_of(q).c_str());
        const int key = overlay_hooks.ask(text, [&] { return party_absent(q.name, addr); });
        if (key == 'y')
            call_party(target_of(q).c_str(), 1, true);
        return;
    }
    case ask_kind::import: {
        auto absent_and_sender_here = [&] {
            return party_absent(q.name, addr) && connected_by_id(q.user_id) != nullptr;
        };
        if (!absent_and_sender_here())
            return;
        std::snprintf(text, sizeof text, "Import %s?", target_of(q).c_str());
        if (overlay_hooks.ask(text, absent_and_sender_here) == 'y')
            complete_import(connected_by_id(q.user_id), q.pkt.data(),
                            static_cast<int>(q.pkt.size()));
        return;
    }
    case ask_kind::rering: {
        user_record* callee = called_by_id(q.user_id);
        if (!callee)
            return;
        std::snprintf(text, sizeof text, "Rering %s?", callee->full_name);
        const std::uint32_t id = q.user_id;
        if (overlay_hooks.ask(text, [id] { return called_by_id(id) != nullptr; }) == 'y')
            if (user_record* still = called_by_id(id))
                ring_again(still);
        return;
    }
    }
}

}  // namespace

void defer_notice(const char* name, const char* host)
{
    // A party we call or talk to needs no question: nudge it at once.
    const std::uint32_t addr = get_host_addr(host);
    if (!party_absent(name, addr)) {
        const std::string target = std::string(name) + "@" + host;
        call_party(target.c_str(), 1, true);
        return;
    }
    push(question{ask_kind::notice, name, host, 0, {}, false});
}

void defer_import(user_record* sender, const unsigned char* pkt, int n, const char* name,
                  const char* host)
{
    push(question{ask_kind::import, name, host, sender->user_id,
                  std::vector<unsigned char>(pkt, pkt + n), false});
}

void defer_rering(user_record* callee)
{
    push(question{ask_kind::rering, "", "", callee->user_id, {}, false});
}

bool deferred_questions_pending()
{
    return !queue.empty() && !queue.front().asking && !overlay_hooks.box_open() && !overlay_hooks.question_open();
}

bool questions_waiting()
{
    return !queue.empty();
}

void serve_deferred_questions()
{
    if (!deferred_questions_pending() || input_flag)
        return;
    queue.front().asking = true;
    // A copy: the queue may grow while the question waits.
    question q = queue.front();
    ask(q);
    queue.pop_front();
}

void reset_questions()
{
    queue.clear();
}
