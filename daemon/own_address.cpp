/*
 * Tells whether an address is this host's. Loopback (net 127) answers at once. Otherwise the
 * address is looked up in a list of interface IPv4 addresses, and a miss re-reads the list at most
 * once a second.
 */
#include "daemon/own_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <vector>

#include "daemon/seams.h"

namespace {

std::vector<std::uint32_t> own;
// -1 means never read.
std::int64_t read_at = -1;   // monotonic milliseconds (seams.now())

void read_interfaces()
{
    own.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    for (ifaddrs* i = list; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            own.push_back(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    freeifaddrs(list);
}

bool known(std::uint32_t addr)
{
    return std::find(own.begin(), own.end(), addr) != own.end();
}

}  // namespace

bool is_own_address(std::uint32_t addr)
{
    if ((ntohl(addr) >> 24) == IN_LOOPBACKNET)
        return true;
    if (known(addr))
        return true;
    const std::int64_t now = seams.now().ms;
    // A miss within 1000 ms of the last read answers false without reading again; now < read_at
    // forces a read.
    if (read_at >= 0 && now >= read_at && now - read_at < 1000)
        return false;
    read_at = now;
    read_interfaces();
    return known(addr);
}
