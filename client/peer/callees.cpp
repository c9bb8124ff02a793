// Command-line callees whose host cannot be found are reported on stderr,
// where the user typed them, instead of in a box on the screen.
#include "client/peer/callees.h"

#include <cstdio>
#include <cstdlib>

#include "client/core/memory.h"
#include "client/core/user.h"
#include "client/daemon_client/stream.h"
#include "client/peer/invite.h"

namespace {

// The host part of an address that does not resolve, or null.
bool host_unknown(const char* address, char* host_out, std::size_t size)
{
    char* copy = str_copy(address);
    char *name, *host, *tty;
    split_name(copy, &name, &host, &tty);
    const bool unknown = host && *host && get_host_addr(host) == ANY_ADDR;
    if (unknown)
        std::snprintf(host_out, size, "%s", host);
    std::free(copy);
    return unknown;
}

}  // namespace

int keep_known_callees(char** argv, int first, int argc)
{
    int kept = 0;
    for (int i = first; i < argc; i++) {
        char host[256];
        if (host_unknown(argv[i], host, sizeof host)) {
            std::fprintf(stderr, "murmo: %s: unknown host\n", host);
            continue;
        }
        argv[first + kept++] = argv[i];
    }
    std::fflush(stderr);
    return kept;
}
