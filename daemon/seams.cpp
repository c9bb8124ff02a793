#include "daemon/seams.h"

#include <time.h>
#include <utmpx.h>

#include "daemon/console.h"
#include "daemon/own_address.h"
#include "daemon/reply_from.h"
#include "daemon/resolver.h"

namespace {

daemon_time system_now()
{
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    return daemon_time{std::time(nullptr),
                       std::int64_t{mono.tv_sec} * 1000 + mono.tv_nsec / 1000000};
}

constexpr daemon_seams real_system{
    .now = system_now,
    .start_lookup = start_reverse_lookup,
    .own_address = is_own_address,
    .utmp_file = _PATH_UTMPX,
    .dev_dir = "/dev",
    .output = console_write,
    .receive = receive_noting_arrival,
    .send = send_from_arrival,
    .connect_notice = connect,
};

}  // namespace

daemon_seams system_seams()
{
    return real_system;
}

daemon_seams seams = real_system;
