/*
 * Formats debug lines for requests and answers. Type and answer codes are printed by name where
 * request_type_name and answer_name know them, else as numbers such as "type 9". User and tty
 * fields pass through safe_text, bounded by their field sizes.
 */
#include "daemon/print.h"

#include <arpa/inet.h>

#include <string>

#include "daemon/daemon.h"
#include "daemon/log.h"

static std::string type_text(unsigned type)
{
    const char* name = request_type_name(type);
    return name ? name : "type " + std::to_string(type);
}

static std::string answer_text(unsigned code)
{
    const char* name = answer_name(code);
    return name ? name : "answer " + std::to_string(code);
}

void print_request(const char* tag, const talk_request* request)
{
    log_line(LOG_PRI_DEBUG, "%s: %s: id %u, l_user %s, r_user %s, r_tty %s", tag,
             type_text(request->type).c_str(), request->id,
             safe_text(request->l_user, NAME_SIZE).c_str(),
             safe_text(request->r_user, NAME_SIZE).c_str(),
             safe_text(request->r_tty, TTY_SIZE).c_str());
}

void print_response(const char* tag, const talk_answer* answer)
{
    log_line(LOG_PRI_DEBUG, "%s: %s: %s, id %u", tag, type_text(answer->type).c_str(),
             answer_text(answer->answer).c_str(), ntohl(answer->id));
}
