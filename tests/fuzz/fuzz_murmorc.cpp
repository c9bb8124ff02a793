// The start-up file reader on a file of any content: commands, option
// names and numbers, rewrite rules with any host words, overlong lines,
// NUL bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/menus/murmorc.h"
#include "client/daemon_client/resolver.h"
#include "fuzz_support.h"
#include "support/client_fixture.h"

namespace {

constexpr std::uint32_t KNOWN_FLAGS = FLAG_SCROLL | FLAG_WRAP | FLAG_IMPORT | FLAG_INVITE |
                                      FLAG_RING | FLAG_XWIN | FLAG_ASIDES;
int file_fd = -1;
char path[64];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    isolate_network();
    file_fd = memfd_create("murmorc", 0);
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", file_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fixture_reset();
    timing.resolve_limit_ms = 0;   // names are not looked up: only dotted quads resolve
    if (ftruncate(file_fd, 0) != 0 || pwrite(file_fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    def_flags = FLAG_XWIN;
    read_rc_file(path);
    fuzz_check((def_flags & ~KNOWN_FLAGS) == 0, "only option bits set");
    fuzz_check(timing.key_hold_ms >= 0 && timing.key_hold_ms <= 5000, "escape delay in range");
    reset_daemon_talk();
    return 0;
}
