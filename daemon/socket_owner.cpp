/*
 * Finds which user owns the TCP listener that a connection to a given local address and port would
 * reach, by asking the kernel over a sock_diag netlink socket. listening_owner runs one dump per
 * address family through dump_listeners, which sends the request (ask_listeners) and reads the
 * replies (read_listeners). Each reported listener goes to consider, which keeps, through takes,
 * only those on that port and bound to the wildcard or that address, and gathers their owners in
 * an owner_search. port_of_user puts this behind checks of the address and the user name, and each
 * failed check gives its own reason.
 */
#include "daemon/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/talk_proto.h"
#include "daemon/seams.h"

namespace {

struct owner_search {
    std::uint32_t host;   // network order
    std::uint16_t port;   // network order
    int found = 0;        // listeners that would take the connection
    uid_t uid = 0;
    bool mixed = false;   // they have different owners
};

// Whether a listener bound to `d`'s address takes connections to the host.
bool takes(const owner_search& s, int family, const inet_diag_msg& d)
{
    if (d.id.idiag_sport != s.port)
        return false;
    const __be32* a = d.id.idiag_src;
    if (family == AF_INET)
        return a[0] == 0 || a[0] == s.host;
    // An IPv6 socket takes IPv4 traffic when bound to :: or to the IPv4-mapped form
    // ::ffff:a.b.c.d, whose first 96 bits are 0, 0, 0x0000FFFF in network order.
    const bool v4_mapped = a[0] == 0 && a[1] == 0 && a[2] == htonl(0xFFFF);
    return (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) || (v4_mapped && a[3] == s.host);
}

void consider(owner_search& s, int family, const inet_diag_msg& d)
{
    if (!takes(s, family, d))
        return;
    // The first listener taken sets uid, and any later one with another uid marks the search
    // mixed: listeners of uids 1000 and 1001 on one port give found 2 and mixed true, so there is
    // no owner.
    if (s.found++ == 0)
        s.uid = d.idiag_uid;
    else if (s.uid != d.idiag_uid)
        s.mixed = true;
}

bool ask_listeners(int fd, int family)
{
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    msg.req.sdiag_family = static_cast<std::uint8_t>(family);
    msg.req.sdiag_protocol = IPPROTO_TCP;
    // The state filter is a bit mask indexed by TCP state, so only listening sockets are reported.
    msg.req.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)
        == static_cast<ssize_t>(sizeof msg);
}

// Reads the dump to its end; false on an error (the kernel's or the read's).
bool read_listeners(int fd, int family, owner_search& s)
{
    alignas(nlmsghdr) char buf[16384];
    // A dump may span several datagrams, so reading goes on until NLMSG_DONE. A timeout from
    // SO_RCVTIMEO, an error or an end of input fails the whole dump.
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        auto len = static_cast<unsigned>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type == NLMSG_ERROR)
                return false;
            // A message too short to hold an inet_diag_msg is skipped rather than read past its
            // end.
            if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY
                && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
                consider(s, family, *static_cast<const inet_diag_msg*>(NLMSG_DATA(h)));
        }
    }
}

bool dump_listeners(int family, owner_search& s)
{
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    // The kernel answers at once; this only guards against the impossible.
    timeval limit{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    bool ok = ask_listeners(fd, family) && read_listeners(fd, family, s);
    close(fd);
    return ok;
}

}  // namespace

bool listening_owner(std::uint32_t host, std::uint16_t port, uid_t* owner)
{
    owner_search s{host, port};
    if (!dump_listeners(AF_INET, s))
        return false;
    // A host without IPv6 has no IPv6 listeners to ask about.
    owner_search v6 = s;
    // The IPv6 dump adds to a copy that already holds the IPv4 findings, so a failed IPv6 dump
    // leaves no partial results behind and the IPv4 answer stands.
    if (dump_listeners(AF_INET6, v6))
        s = v6;
    if (s.found == 0 || s.mixed)
        return false;
    *owner = s.uid;
    return true;
}

bool port_of_user(std::uint32_t host, std::uint16_t port, const char* user, const char** why)
{
    uid_t owner = 0, uid = 0;
    // The name field need not end in NUL. Copying exactly NAME_SIZE bytes into a zeroed array one
    // byte longer hands user_uid a terminated string.
    char name[NAME_SIZE + 1] = {};
    std::memcpy(name, user, NAME_SIZE);
    // The checks run in this order, and the first one that fails names the reason.
    if (!seams.own_address(host))
        *why = "not an address of this host";
    else if (!seams.user_uid(name, &uid))
        *why = "no such user";
    else if (!seams.listening_owner(host, port, &owner))
        *why = "no listening port there";
    else if (owner != uid)
        *why = "the port is another user's";
    else
        return true;
    return false;
}
