// One record per party, nudging a party that calls us while we call it,
// and the choice between two streams to one party.
#include "client/peer/party.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/memory.h"
#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/daemon_client/stream.h"
#include "client/peer/call_steps.h"
#include "client/peer/invite.h"
#include "client/screen/window.h"

namespace {

// A party is identified by its host address and its exact user name together; two records with the
// same name on different hosts are different parties.
bool same_party(const user_record* u, const char* name, std::uint32_t addr)
{
    return u->host_addr == addr && std::strcmp(u->user_name, name) == 0;
}

std::uint64_t end_point(const sockaddr_in& sa)
{
    return (std::uint64_t{ntohl(sa.sin_addr.s_addr)} << 16) | ntohs(sa.sin_port);
}

// Both end points of a stream, lower first: the same pair at both ends.
std::pair<std::uint64_t, std::uint64_t> stream_ends(int fd)
{
    sockaddr_in local{}, remote{};
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    len = sizeof remote;
    getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &len);
    auto a = end_point(local), b = end_point(remote);
    // The local end point of one side is the remote end point of the other, so sorting the two
    // makes both ends compute the same pair.
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

// Any other record of the same party, on connect_list first, then wait_list; `user` itself is
// skipped.
user_record* twin_of(const user_record* user)
{
    for (user_record* list : {connect_list, wait_list})
        for (user_record* u = list; u; u = u->next)
            if (u != user && same_party(u, user->user_name, user->host_addr))
                return u;
    return nullptr;
}

// Goes through the shared errstr, so the text is valid only until the next format_errstr.
void say(const char* fmt, const char* who)
{
    format_errstr(fmt, who);
    msg_term(me, errstr);
}

}  // namespace

// connect_list is searched first, so a connected record is found ahead of a record of the same
// party still being called.
user_record* find_party(const char* name, std::uint32_t host_addr)
{
    for (user_record* list : {connect_list, wait_list})
        for (user_record* u = list; u; u = u->next)
            if (same_party(u, name, host_addr))
                return u;
    return nullptr;
}

bool is_connected(const user_record* u)
{
    for (const user_record* c = connect_list; c; c = c->next)
        if (c == u)
            return true;
    return false;
}

user_record* connected_party(std::uint32_t user_id)
{
    for (user_record* u = connect_list; u; u = u->next)
        if (u->user_id == user_id)
            return u;
    return nullptr;
}

bool is_local_party(const char* name, std::uint32_t host_addr)
{
    if (!me || std::strcmp(name, me->user_name) != 0)
        return false;
    return host_addr == me->host_addr || (ntohl(host_addr) >> 24) == 127;
}

bool party_present(const char* name, std::uint32_t host_addr)
{
    return is_local_party(name, host_addr) || find_party(name, host_addr);
}

void meet_present_party(const char* name, std::uint32_t host_addr, call_origin origin,
                        int announce)
{
    // Only a call the user asked for is reported; a call from any other origin nudges the party
    // instead. It rings only for an announced request, never for a notice.
    const bool asked = origin == call_origin::user;
    if (is_local_party(name, host_addr)) {
        if (asked)
            say("%s is yourself", me->full_name);
        return;
    }
    user_record* u = find_party(name, host_addr);
    if (!u)
        return;
    if (asked)
        say(is_connected(u) ? "%s is already in the conversation" : "%s is already being called",
            u->full_name);
    else
        nudge_party(u, announce && origin == call_origin::request);
}

void call_party(const char* target, int announce, bool notice)
{
    invite(target, announce, notice ? call_origin::notice : call_origin::request);
}

bool local_side_lower(const user_record* party)
{
    const std::uint32_t mine = ntohl(me->host_addr), theirs = ntohl(party->host_addr);
    if (mine != theirs)
        return mine < theirs;
    return std::strcmp(me->user_name, party->user_name) < 0;
}

void nudge_party(user_record* party, bool ring)
{
    // A call whose steps are under way is left to them.
    if (!is_listening(party->fd) || call_under_way(party))
        return;
    if (local_side_lower(party))
        ring_then_connect(party);
    else
        connect_instead(party, ring);
}

bool keep_one_stream(user_record* user)
{
    // The search repeats after every free_user, because freeing changes the lists and there may be
    // more than one twin.
    while (user_record* other = twin_of(user)) {
        // A twin with only an invitation or no socket loses to any stream; a listening twin's
        // invitation is withdrawn first.
        if (!has_stream(other)) {
            if (is_listening(other->fd))
                send_dgram(other, WITHDRAW_INVITE);
            free_user(other);
            continue;
        }
        // The pairs compare lexicographically, and the stream with the lower pair survives. When
        // `user` loses, its record is freed, and callers must not touch it after `false`.
        if (stream_ends(other->fd) < stream_ends(user->fd)) {
            free_user(user);
            return false;
        }
        free_user(other);
    }
    return true;
}

bool has_stream(const user_record* u)
{
    // fd 0 or below means no socket.
    return u->fd > 0 && !is_listening(u->fd);
}

bool has_twin_stream(const user_record* user)
{
    const user_record* other = twin_of(user);
    return other && has_stream(other);
}
