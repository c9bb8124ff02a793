#include "support/private_names.h"

#include <arpa/inet.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

bool enter_private_netns();   // tests/daemon_client/fake_daemon.cpp

bool enter_private_names(const char* hosts)
{
    // 0 means not tried yet, -1 means the attempt failed, and 1 means it worked. Setting -1 before
    // trying makes a failed first call answer false to every later call.
    static int state = 0;
    if (state)
        return state > 0;
    state = -1;
    // Marking / private recursively keeps the bind mounts below from reaching the parent mount
    // namespace.
    if (!enter_private_netns() || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const std::pair<const char*, const char*> files[] = {
        {"/etc/hosts", hosts}, {"/etc/resolv.conf", "nameserver 127.0.0.1\n"}};
    for (const auto& [where, text] : files) {
        char path[] = "/tmp/murmo-names-XXXXXX";
        const int fd = mkstemp(path);
        const bool written = fd >= 0 && write(fd, text, std::strlen(text)) ==
                                            static_cast<ssize_t>(std::strlen(text));
        if (fd >= 0)
            close(fd);
        const bool bound = written && mount(path, where, nullptr, MS_BIND, nullptr) == 0;
        unlink(path);   // the mount keeps it
        if (!bound)
            return false;
    }
    state = 1;
    return true;
}

name_server::name_server()
{
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

name_server::~name_server()
{
    close(fd);
}

bool name_server::answer(const char* name)
{
    if (!name)
        return reply_next(12, nullptr);
    std::string data;
    // The dotted name is encoded as DNS labels: "1.0.0.127.in-addr.arpa" becomes length 1 then
    // "1", and so on for each label, ending with a zero byte.
    for (const char* p = name; *p;) {
        const char* dot = std::strchr(p, '.');
        const std::size_t l = dot ? static_cast<std::size_t>(dot - p) : std::strlen(p);
        data += static_cast<char>(l);
        data.append(p, l);
        p += l + (dot ? 1 : 0);
    }
    data += '\0';
    return reply_next(12, &data);
}

std::string name_server::address_record(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return std::string(reinterpret_cast<const char*>(&a), 4);
}

bool name_server::answer_address(const char* dotted)
{
    if (!dotted)
        return reply_next(1, nullptr);
    const std::string data = address_record(dotted);
    return reply_next(1, &data);
}

bool name_server::hold()
{
    question q;
    if (!take(&q))
        return false;
    kept.push_back(q);
    return true;
}

void name_server::answer_held(const char* dotted)
{
    const std::string data = address_record(dotted);
    for (const question& q : kept)
        reply(q, 1, &data);
    kept.clear();
}

bool name_server::take(question* q)
{
    unsigned char buf[512];
    socklen_t len = sizeof q->from;
    // MSG_DONTWAIT makes this return at once when no question waits. Anything shorter than the
    // 12-byte DNS header counts as no question.
    const ssize_t n =
        recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&q->from), &len);
    if (n < 12)
        return false;
    q->bytes.assign(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
    return true;
}

bool name_server::reply_next(int type, const std::string* data)
{
    question q;
    if (!take(&q))
        return false;
    reply(q, type, data);
    return true;
}

void name_server::reply(const question& q, int type, const std::string* data)
{
    std::string r = q.bytes;
    // 0x81 marks the reply as a response with recursion desired. Byte 3 is 0x80 with code 0 for an
    // answer, or 0x83, code 3, for no such name.
    r[2] = static_cast<char>(0x81);
    r[3] = static_cast<char>(data ? 0x80 : 0x83);
    r[6] = 0;
    // This is the answer count, one or none; the authority and additional counts are cleared.
    r[7] = data ? 1 : 0;
    r[8] = r[9] = r[10] = r[11] = 0;
    if (data) {
        // The question's name, its type and class IN, a minute to live.
        r += std::string("\xc0\x0c\x00", 3) + static_cast<char>(type) +
             std::string("\x00\x01\x00\x00\x00\x3c", 6);
        // The record data length is written big-endian, so a 4-byte address gives 0x00 0x04.
        r += static_cast<char>(data->size() >> 8);
        r += static_cast<char>(data->size() & 0xff);
        r += *data;
    }
    sendto(fd, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&q.from), sizeof q.from);
}
