/*
 * Decides how the callee of an ANNOUNCE is rung, and rings them. callee_answer and ring_callee
 * first ask murmo_port whether the table holds a valid auto-invite entry for the callee. If it
 * does, the call goes out as an asynchronous notice whose end comes back in notice_done, which
 * falls back to the terminals when the notice was not delivered. Otherwise ring_terminal writes
 * the block to the callee's terminals, and in console mode the console's record is all there is.
 */
#include "daemon/ring.h"

#include <netinet/in.h>
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "daemon/announce.h"
#include "daemon/daemon.h"
#include "daemon/find_user.h"
#include "daemon/log.h"
#include "daemon/ring_murmo.h"
#include "daemon/ring_tty.h"
#include "daemon/seams.h"
#include "daemon/socket_owner.h"
#include "daemon/table.h"
#include "daemon/warn_limit.h"

namespace {

std::string caller_text(const talk_request& call, const std::string& machine)
{
    return safe_text(call.l_user, NAME_SIZE) + "@" + safe_text(machine.c_str(), machine.size());
}

std::string callee_text(const talk_request& call)
{
    return safe_text(call.r_user, NAME_SIZE);
}

// The auto-invite port that the callee's murmo advertises from this host.
bool murmo_port(const char* r_user, sockaddr_in* port)
{
    talk_request ask{};
    ask.type = LOOK_UP;
    // The key is a LOOK_UP from the pseudo-caller "+AUTO" to the callee, so find_match finds the
    // entry that advertises the callee's auto-invite port.
    set_field(ask.l_user, NAME_SIZE, "+AUTO", NAME_SIZE);
    std::memcpy(ask.r_user, r_user, NAME_SIZE);
    table_entry* e = find_match(&ask);
    const char* why = "";
    // The entry counts only when its index host is one of this host's own addresses and the callee
    // still owns the advertised port. A null `port` only asks the question.
    if (!e || !e->index.host || !seams.own_address(e->index.host->host)
        || !port_of_user(e->request.addr.host, e->request.addr.port, r_user, &why))
        return false;
    if (port) {
        *port = sockaddr_in{};
        port->sin_family = AF_INET;
        port->sin_port = e->request.addr.port;
        port->sin_addr.s_addr = e->request.addr.host;
    }
    return true;
}

// Rings the first of the callee's accepting terminals that takes the
// block: SUCCESS, or FAILED when none does.
int ring_terminal(const talk_request& call, const std::string& machine, const std::string& block)
{
    callee_ttys callee;
    int result = find_user(call.r_user, call.r_tty, &callee);
    if (result != SUCCESS)
        return result;
    const std::string caller = caller_text(call, machine);
    for (const std::string& tty : callee.ttys) {
        if (ring_tty(tty, callee.uid, block)) {
            log_line(LOG_PRI_INFO, "announce: %s to %s on %s", caller.c_str(),
                     callee_text(call).c_str(), safe_text(tty.c_str(), tty.size()).c_str());
            return SUCCESS;
        }
    }
    log_line(LOG_PRI_WARN, "announce: %s to %s failed: no terminal of theirs took the call",
             caller.c_str(), callee_text(call).c_str());
    return FAILED;
}

void notice_done(const talk_request& call, const std::string& machine, bool delivered,
                 const char* why)
{
    std::string caller = caller_text(call, machine);
    if (delivered) {
        log_line(LOG_PRI_INFO, "announce: %s to %s in murmo", caller.c_str(),
                 callee_text(call).c_str());
        return;
    }
    log_line(LOG_PRI_WARN, "announce: %s to %s in murmo failed: %s", caller.c_str(),
             callee_text(call).c_str(), why);
    // In console mode a failed notice is not followed by a terminal ring, since ring_callee would
    // not have rung one either.
    if (console_mode)
        return;
    int result = ring_terminal(call, machine, mesg_now(&call, machine.c_str()));
    // SUCCESS and FAILED were already logged by ring_terminal, so only find_user's other answers
    // need a line here.
    if (result != SUCCESS && result != FAILED)
        log_line(LOG_PRI_WARN, "announce: %s to %s on a terminal: %s", caller.c_str(),
                 callee_text(call).c_str(), answer_name(static_cast<unsigned>(result)));
}

}  // namespace

void log_refused(const talk_request* request, int answer, const request_origin& from)
{
    if (answer != NOT_HERE && answer != PERMISSION_DENIED && answer != MACHINE_UNKNOWN)
        return;
    network_log(LOG_PRI_INFO, from, "announce: %s from %s to %s refused: %s",
                safe_text(request->l_user, NAME_SIZE).c_str(),
                host_text(requester_host(request, from)).c_str(), callee_text(*request).c_str(),
                answer_name(static_cast<unsigned>(answer)));
}

int callee_answer(const talk_request* request)
{
    // Console mode and a waiting murmo both count as reachable without consulting the login
    // records.
    if (console_mode || murmo_port(request->r_user, nullptr))
        return SUCCESS;
    return find_user(request->r_user, request->r_tty);
}

int ring_callee(const talk_request* request, const char* machine)
{
    std::string block = mesg_now(request, machine);
    // Written before any ringing, so the record exists however the callee is rung, or when nothing
    // takes the call.
    seams.output(block.data(), block.size());   // the console's record of the call
    sockaddr_in port;
    if (murmo_port(request->r_user, &port)) {
        // SUCCESS is returned before the notice's outcome is known. A later failure is handled in
        // notice_done.
        start_notice(port, *request, machine, notice_done);
        return SUCCESS;
    }
    if (console_mode)
        return SUCCESS;
    return ring_terminal(*request, machine, block);
}
