#include "daemon/process.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include "daemon/announce.h"
#include "daemon/daemon.h"
#include "daemon/log.h"
#include "daemon/print.h"
#include "daemon/ring.h"
#include "daemon/table.h"

int debug = 0;
bool console_mode = false;
char hostname[HOSTNAME_MAX + 1];

std::string safe_text(const char* field, std::size_t width)
{
    std::string s;
    for (std::size_t i = 0; i < width && field[i] != '\0'; ++i) {
        auto c = static_cast<unsigned char>(field[i]);
        s += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '?';
    }
    return s;
}

static int resolve_host(std::uint32_t addr, char* out, std::size_t size)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    return getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, out,
                       static_cast<socklen_t>(size), nullptr, 0, NI_NAMEREQD);
}

int (*lookup_host)(std::uint32_t addr, char* out, std::size_t size) = resolve_host;

void process_request(talk_request* request, talk_answer* response)
{
    response->version = TALK_VERSION;
    response->type = request->type;
    response->id = 0;
    // Only a found invitation carries an address; never leave an earlier one.
    response->pad = 0;
    response->addr = talk_addr{};
    if (request->version != TALK_VERSION) {
        log_line(LOG_PRI_WARN, "Bad protocol version %d", request->version);
        response->answer = BADVERSION;
        return;
    }
    request->id = ntohl(request->id);
    request->addr.family = ntohs(request->addr.family);
    if (request->addr.family != TALK_AF_INET) {
        log_line(LOG_PRI_WARN, "Bad address, family %d", request->addr.family);
        response->answer = BADADDR;
        return;
    }
    request->ctl_addr.family = ntohs(request->ctl_addr.family);
    if (request->ctl_addr.family != TALK_AF_INET) {
        log_line(LOG_PRI_WARN, "Bad control address, family %d", request->ctl_addr.family);
        response->answer = BADCTLADDR;
        return;
    }
    request->pid = ntohl(request->pid);
    if (debug)
        print_request("process_request", request);

    table_entry* e;
    switch (request->type) {
    case LEAVE_INVITE:
        if ((e = find_request(request))) {
            response->id = htonl(e->request.id);
        } else {
            insert_table(request, response);
        }
        response->answer = SUCCESS;
        break;
    case LOOK_UP:
        if ((e = find_match(request))) {
            response->id = htonl(e->request.id);
            response->addr = e->request.addr;
            response->addr.family = htons(e->request.addr.family);
            response->answer = SUCCESS;
        } else {
            response->answer = NOT_HERE;
        }
        break;
    case DELETE:
        response->answer = static_cast<std::uint8_t>(delete_invite(request->id, request->l_user));
        break;
    case ANNOUNCE:
        do_announce(request, response);
        break;
    default:
        response->answer = UNKNOWN_REQUEST;
        break;
    }
    if (debug)
        print_response("process_request", response);
}

void do_announce(talk_request* request, talk_answer* response)
{
    int result = callee_answer(request);
    if (result != SUCCESS) {
        response->answer = static_cast<std::uint8_t>(result);
        return;
    }
    char machine[NI_MAXHOST];
    if (lookup_host(request->ctl_addr.host, machine, sizeof machine) != 0) {
        response->answer = MACHINE_UNKNOWN;
        return;
    }
    table_entry* e = find_request(request);
    if (!e) {
        insert_table(request, response);
        response->answer = static_cast<std::uint8_t>(ring_callee(request, machine));
    } else if (request->id > e->request.id) {
        renew_id(e);
        response->id = htonl(e->request.id);
        response->answer = static_cast<std::uint8_t>(ring_callee(request, machine));
    } else {
        response->id = htonl(e->request.id);
        response->answer = SUCCESS;
    }
}
