/*
 * Fills, reads and converts talk daemon records byte for byte. set_field and get_field handle the
 * fixed NUL-padded text fields that the other routines use. The old/new converters copy the shared
 * numbers unchanged, so their byte order stays as received.
 */
#include "common/talk_proto.h"

#include <arpa/inet.h>

#include <cstring>

void set_field(char* field, std::size_t width, const char* src, std::size_t max)
{
    // The copy stops at the smaller of max and width. For example, width 9, max 9 and a 12-letter
    // name write 9 bytes and no NUL.
    std::size_t n = src ? strnlen(src, max < width ? max : width) : 0;
    std::memcpy(field, src ? src : "", n);
    std::memset(field + n, 0, width - n);
}

void get_field(char* out, const char* field, std::size_t width)
{
    std::size_t n = strnlen(field, width);
    std::memcpy(out, field, n);
    out[n] = '\0';
}

void set_request_name(char (&field)[NAME_SIZE], const char* name)
{
    set_field(field, NAME_SIZE, name, NAME_COPY_MAX);
}

void set_request_tty(char (&field)[TTY_SIZE], const char* tty)
{
    set_field(field, TTY_SIZE, tty, TTY_SIZE);
}

void clear_request_tty(talk_request& req)
{
    req.r_tty[0] = '\0';
}

void set_wire_family(talk_addr& a)
{
    a.family = htons(TALK_AF_INET);
}

std::uint16_t wire_family(const talk_addr& a)
{
    return ntohs(a.family);
}

void old_request_from_new(const talk_request& req, old_talk_request& old)
{
    old.type = req.type;
    old.id = req.id;
    old.pid = req.pid;
    old.addr = req.addr;
    old.pad = 0;
    set_field(old.l_user, OLD_NAME_SIZE, req.l_user, NAME_COPY_MAX);
    set_field(old.r_user, OLD_NAME_SIZE, req.r_user, NAME_COPY_MAX);
    set_field(old.r_tty, TTY_SIZE, req.r_tty, TTY_SIZE);
}

void new_answer_from_old(const old_talk_answer& old, talk_answer& ans)
{
    ans.type = old.type;
    ans.answer = old.answer;
    ans.id = old.id;
    ans.addr = old.addr;
}

static std::uint16_t be16_at(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

bool realign_old_answer(old_talk_answer& old)
{
    auto* bytes = reinterpret_cast<unsigned char*>(&old);
    if (old.type != LOOK_UP || old.answer != SUCCESS)
        return false;
    // A family of 2 at offset 6 instead of 8 marks the shifted layout; a family already at offset
    // 8 means the answer is aligned.
    if (be16_at(bytes + 6) != TALK_AF_INET || be16_at(bytes + 8) == TALK_AF_INET)
        return false;
    // Copies from the top down because source and destination overlap by two bytes; bytes 2 and 3
    // are left as they were.
    for (int i = 21; i >= 2; --i)
        bytes[i + 2] = bytes[i];
    return true;
}

const char* request_type_name(unsigned type)
{
    static const char* const names[] = {"leave_invite", "look_up", "delete", "announce"};
    return type < 4 ? names[type] : nullptr;
}

const char* answer_name(unsigned code)
{
    static const char* const names[] = {
        "success", "not_here", "failed", "machine_unknown", "permission_denied",
        "unknown_request", "badversion", "badaddr", "badctladdr"};
    return code < 9 ? names[code] : nullptr;
}
