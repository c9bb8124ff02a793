#include "daemon/process.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/announce.h"
#include "daemon/daemon.h"
#include "daemon/log.h"
#include "daemon/names.h"
#include "daemon/print.h"
#include "daemon/ring.h"
#include "daemon/ring_limit.h"
#include "daemon/socket_owner.h"
#include "daemon/table.h"
#include "daemon/warn_limit.h"

static void no_delivery(const talk_answer*, const request_origin&) {}
void (*deliver_answer)(const talk_answer* answer, const request_origin& to) = no_delivery;

// ---- ANNOUNCEs waiting for their caller's name -------------------------------

namespace {

struct waiting_announce {
    talk_request request;   // decoded
    request_origin from;
};

std::vector<waiting_announce> waiting;

bool same_sender(const request_origin& a, const request_origin& b)
{
    return a.len == b.len && std::memcmp(&a.addr, &b.addr, a.len) == 0;
}

// The same ANNOUNCE sent again from the same socket while the first waits.
bool is_waiting(const talk_request* request, const request_origin& from)
{
    for (const waiting_announce& w : waiting)
        if (same_sender(w.from, from) && w.request.pid == request->pid
            && std::strncmp(w.request.l_user, request->l_user, NAME_SIZE) == 0
            && std::strncmp(w.request.r_user, request->r_user, NAME_SIZE) == 0)
            return true;
    return false;
}

std::size_t waiting_from_network(std::uint32_t host)
{
    std::size_t n = 0;
    for (const waiting_announce& w : waiting)
        n += source_network(requester_host(&w.request, w.from)) == source_network(host);
    return n;
}

void begin_answer(const talk_request* request, talk_answer* response)
{
    response->version = TALK_VERSION;
    response->type = request->type;
    response->id = 0;
    // Only a found invitation carries an address; never leave an earlier one.
    response->pad = 0;
    response->addr = talk_addr{};
}

}  // namespace

// The one place where a call is shown: an ANNOUNCE from `host` that is new,
// or announced again, whose caller's name is known. A ring held back by
// the limits gets the answer of the ring that holds it back: SUCCESS when
// the callee has just been rung (the caller's client waits and rings
// again later, which is then let through), FAILED when that ring reached
// no terminal.
static int announce_call(const talk_request* request, const char* machine, std::uint32_t host)
{
    int answer;
    if (!ring_allowed(host, request->r_user, &answer))
        return answer;
    answer = ring_callee(request, machine);
    ring_answered(host, request->r_user, answer);
    return answer;
}

// Steps of an ANNOUNCE from `host` once the caller's name is known.
static void store_announce(talk_request* request, talk_answer* response, std::uint32_t host,
                           const char* machine)
{
    table_entry* e = find_request(request);
    if (!e || request->id > e->request.id) {
        if (!e) {
            insert_table(request, response, host);
            e = table;   // the new entry is the newest
        } else {
            renew_id(e);
            response->id = htonl(e->request.id);
        }
        response->answer = static_cast<std::uint8_t>(announce_call(request, machine, host));
        // A call that rang nobody is not kept: its repetition is no success.
        if (response->answer != SUCCESS) {
            delete_entry(e);
            response->id = 0;
        }
    } else {
        response->id = htonl(e->request.id);
        response->answer = SUCCESS;
    }
}

// Finishes an ANNOUNCE with the result of its name look-up.
static void finish_announce(talk_request* request, talk_answer* response,
                            const request_origin& from)
{
    const std::uint32_t host = requester_host(request, from);
    std::string machine;
    if (caller_name(host, &machine) == NAME_FOUND)
        store_announce(request, response, host, machine.c_str());
    else
        response->answer = MACHINE_UNKNOWN;
}

namespace {

void answer_waiting(std::uint32_t host)
{
    std::vector<waiting_announce> ready;
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (requester_host(&it->request, it->from) == host) {
            ready.push_back(*it);
            it = waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (waiting_announce& w : ready) {
        talk_answer response;
        begin_answer(&w.request, &response);
        finish_announce(&w.request, &response, w.from);
        log_refused(&w.request, response.answer, w.from);
        if (debug)
            print_response("process_request", &response);
        deliver_answer(&response, w.from);
    }
}

}  // namespace

bool do_announce(talk_request* request, talk_answer* response, const request_origin& from)
{
    int result = callee_answer(request);
    if (result != SUCCESS) {
        response->answer = static_cast<std::uint8_t>(result);
        return true;
    }
    name_ready = answer_waiting;
    const std::uint32_t host = requester_host(request, from);
    std::string machine;
    switch (caller_name(host, &machine)) {
    case NAME_FOUND:
        store_announce(request, response, host, machine.c_str());
        return true;
    case NAME_NONE:
        response->answer = MACHINE_UNKNOWN;
        return true;
    case NAME_BUSY:
        network_warning(from, "announce: no name look-up for %s: %zu under way, %zu of them "
                        "from its network", host_text(host).c_str(), lookups_under_way(),
                        lookups_from_network(host));
        response->answer = MACHINE_UNKNOWN;
        return true;
    case NAME_PENDING:
        break;
    }
    // Its repeats while it waits are not processed again: the one answer
    // goes out when the look-up ends.
    if (is_waiting(request, from))
        return false;
    const std::size_t same_net = waiting_from_network(host);
    if (waiting.size() >= MAX_WAITING_ANNOUNCES || same_net >= MAX_WAITING_PER_NET) {
        network_warning(from, "announce: %zu calls wait for names already, %zu of them from "
                        "the network of %s", waiting.size(), same_net, host_text(host).c_str());
        response->answer = MACHINE_UNKNOWN;
        return true;
    }
    waiting.push_back(waiting_announce{*request, from});
    return false;
}

std::size_t waiting_announces()
{
    return waiting.size();
}

void clear_waiting_announces()
{
    waiting.clear();
}

// ---- One request ---------------------------------------------------------------

// An auto-invitation ("+AUTO") names its user's own listening port on this
// host; the daemon connects there when that user is called. It is refused
// for anything else: another host, a closed port, another user's port.
static bool auto_port_allowed(const talk_request* request, const request_origin& from)
{
    if (std::strncmp(request->r_user, AUTO_USER, NAME_SIZE) != 0)
        return true;
    const char* why = "";
    if (port_of_user(request->addr.host, request->addr.port, request->l_user, &why))
        return true;
    network_warning(from, "leave_invite: auto-invitation of %s at %s:%u refused: %s",
                    safe_text(request->l_user, NAME_SIZE).c_str(),
                    host_text(request->addr.host).c_str(), ntohs(request->addr.port), why);
    return false;
}

// Invitations come only from users of this host.
static void leave_invite(talk_request* request, talk_answer* response, const request_origin& from)
{
    if (!from.local) {
        network_warning(from, "leave_invite from another host refused: l_user %s, r_user %s",
                        safe_text(request->l_user, NAME_SIZE).c_str(),
                        safe_text(request->r_user, NAME_SIZE).c_str());
        response->answer = PERMISSION_DENIED;
        return;
    }
    if (!auto_port_allowed(request, from)) {
        response->answer = PERMISSION_DENIED;
        return;
    }
    if (table_entry* e = find_request(request))
        response->id = htonl(e->request.id);
    else
        insert_table(request, response, requester_host(request, from));
    response->answer = SUCCESS;
}

bool process_request(talk_request* request, talk_answer* response, const request_origin& from)
{
    begin_answer(request, response);
    if (request->version != TALK_VERSION) {
        network_warning(from, "Bad protocol version %d", request->version);
        response->answer = BADVERSION;
        return true;
    }
    request->id = ntohl(request->id);
    request->addr.family = ntohs(request->addr.family);
    if (request->addr.family != TALK_AF_INET) {
        network_warning(from, "Bad address, family %d", request->addr.family);
        response->answer = BADADDR;
        return true;
    }
    request->ctl_addr.family = ntohs(request->ctl_addr.family);
    if (request->ctl_addr.family != TALK_AF_INET) {
        network_warning(from, "Bad control address, family %d", request->ctl_addr.family);
        response->answer = BADCTLADDR;
        return true;
    }
    request->pid = ntohl(request->pid);
    if (debug)
        print_request("process_request", request);

    table_entry* e;
    switch (request->type) {
    case LEAVE_INVITE:
        leave_invite(request, response, from);
        break;
    case LOOK_UP:
        if ((e = find_match(request))) {
            response->id = htonl(e->request.id);
            response->addr.family = htons(e->request.addr.family);
            response->addr.port = e->request.addr.port;
            response->addr.host = e->request.addr.host;
            response->answer = SUCCESS;
        } else {
            response->answer = NOT_HERE;
        }
        break;
    case DELETE:
        response->answer = static_cast<std::uint8_t>(delete_invite(
            request->id, deleter{request->l_user, requester_host(request, from), from.local}));
        break;
    case ANNOUNCE:
        if (!do_announce(request, response, from))
            return false;
        log_refused(request, response->answer, from);
        break;
    default:
        response->answer = UNKNOWN_REQUEST;
        break;
    }
    if (debug)
        print_response("process_request", response);
    return true;
}
