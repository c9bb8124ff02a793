// Command-line callees whose host cannot be found are reported on stderr,
// where the user typed them, instead of in a box on the screen.
#include "client/peer/callees.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/core/memory.h"
#include "client/core/user.h"
#include "client/daemon_client/resolver.h"
#include "client/daemon_client/stream.h"
#include "client/peer/invite.h"

namespace {

// The host part of an address; empty when it names none.
std::string host_of(const char* address)
{
    char* copy = str_copy(address);
    char *name, *host, *tty;
    split_name(copy, &name, &host, &tty);
    std::string part = host ? host : "";
    std::free(copy);
    return part;
}

// The hosts of the addresses, looked up together: one wait for all.
void look_up_hosts(char** argv, int first, int argc)
{
    std::vector<std::string> hosts;
    for (int i = first; i < argc; i++)
        if (std::string host = host_of(argv[i]); !host.empty())
            hosts.push_back(host);
    std::vector<const char*> names;
    for (const std::string& h : hosts)
        names.push_back(h.c_str());
    resolve_hosts(names.data(), static_cast<int>(names.size()));
}

}  // namespace

int keep_known_callees(char** argv, int first, int argc)
{
    look_up_hosts(argv, first, argc);
    int kept = 0;
    for (int i = first; i < argc; i++) {
        const std::string host = host_of(argv[i]);
        if (!host.empty() && get_host_addr(host.c_str()) == ANY_ADDR) {
            std::fprintf(stderr, "murmo: %s: unknown host\n", host.c_str());
            continue;
        }
        argv[first + kept++] = argv[i];
    }
    std::fflush(stderr);
    return kept;
}
