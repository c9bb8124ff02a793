/*
 * Remembers, for each IPv4 sender (address and port), the local address its last datagram arrived
 * at, and sends replies from that address. receive_noting_arrival reads with IP_PKTINFO and
 * records into a fixed ring. send_from_arrival looks up the destination there and sets
 * ipi_spec_dst, or falls back to a plain sendto. Lookups are linear over the filled slots.
 */
#include "daemon/reply_from.h"

#include <netinet/in.h>

#include <array>
#include <cstring>

namespace {

// The local address each recent sender wrote to; the oldest gives way.
struct arrival {
    sockaddr_in sender;
    in_addr local;
};
// arrivals_used counts the filled slots, up to ARRIVALS. next_arrival is the slot the next new
// sender takes, wrapping around: after 256 senders, the 257th overwrites slot 0.
constexpr std::size_t ARRIVALS = 256;
std::array<arrival, ARRIVALS> arrivals;
std::size_t arrivals_used, next_arrival;

bool same_sender(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

arrival* arrival_of(const sockaddr_in& sender)
{
    for (std::size_t i = 0; i < arrivals_used; ++i)
        if (same_sender(arrivals[i].sender, sender))
            return &arrivals[i];
    return nullptr;
}

void note_arrival(const sockaddr_in& sender, in_addr local)
{
    // A known sender keeps its slot and only its local address changes, so it still gives way in
    // the order it first arrived.
    arrival* a = arrival_of(sender);
    if (!a) {
        a = &arrivals[next_arrival];
        next_arrival = (next_arrival + 1) % ARRIVALS;
        if (arrivals_used < ARRIVALS)
            ++arrivals_used;
    }
    *a = arrival{sender, local};
}

bool ipv4(const sockaddr* addr, socklen_t len)
{
    // Keeps a shorter or non-IPv4 address from being read as a sockaddr_in.
    return addr && len >= sizeof(sockaddr_in) && addr->sa_family == AF_INET;
}

}  // namespace

ssize_t receive_noting_arrival(int sock, void* buf, std::size_t len, sockaddr* from,
                               socklen_t* from_len)
{
    // Switched on every time: a descriptor number says nothing about whether
    // it is still the socket it was.
    int on = 1;
    setsockopt(sock, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    iovec iov{buf, len};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = from;
    // A null from_len gives a name length of 0, so ipv4 fails below and nothing is noted.
    msg.msg_namelen = from_len ? *from_len : 0;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(sock, &msg, 0);
    if (n < 0)
        return n;
    if (from_len)
        *from_len = msg.msg_namelen;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
            ipv4(from, msg.msg_namelen)) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            note_arrival(*reinterpret_cast<const sockaddr_in*>(from), info.ipi_addr);
        }
    }
    return n;
}

ssize_t send_from_arrival(int sock, const void* buf, std::size_t len, const sockaddr* to,
                          socklen_t to_len)
{
    const arrival* a = ipv4(to, to_len) ? arrival_of(*reinterpret_cast<const sockaddr_in*>(to))
                                        : nullptr;
    if (!a)
        return sendto(sock, buf, len, 0, to, to_len);
    iovec iov{const_cast<void*>(buf), len};
    // Zeroed so the unused parts of the control buffer carry nothing.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr*>(to);
    msg.msg_namelen = to_len;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // ipi_ifindex stays 0, so only the source address is fixed and the route picks the interface.
    info.ipi_spec_dst = a->local;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    return sendmsg(sock, &msg, 0);
}

void clear_arrivals()
{
    // Resetting the counts is enough, since only the first arrivals_used slots are ever searched.
    arrivals_used = next_arrival = 0;
}
