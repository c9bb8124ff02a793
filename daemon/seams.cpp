/*
 * Builds the default seams record from the real system calls. `seams` starts as this record, and
 * system_seams hands back a copy of it that tests can alter.
 */
#include "daemon/seams.h"

#include <pwd.h>
#include <time.h>
#include <unistd.h>
#include <utmpx.h>

#include <vector>

#include "daemon/console.h"
#include "daemon/own_address.h"
#include "daemon/reply_from.h"
#include "daemon/resolver.h"
#include "daemon/socket_owner.h"

namespace {

daemon_time system_now()
{
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    // The monotonic part is whole milliseconds: tv_sec 3 with tv_nsec 250000000 gives 3250.
    return daemon_time{std::time(nullptr),
                       std::int64_t{mono.tv_sec} * 1000 + mono.tv_nsec / 1000000};
}

bool system_user_uid(const char* name, uid_t* uid)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed size, and then a 16384-byte buffer is used.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // A lookup error and a missing account both report false.
    if (getpwnam_r(name, &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    *uid = found->pw_uid;
    return true;
}

constexpr daemon_seams real_system{
    .now = system_now,
    .start_lookup = start_reverse_lookup,
    .hosts_file = "/etc/hosts",
    .own_address = is_own_address,
    .utmp_file = _PATH_UTMPX,
    .dev_dir = "/dev",
    .user_uid = system_user_uid,
    .output = console_write,
    .receive = receive_noting_arrival,
    .send = send_from_arrival,
    .connect_notice = connect,
    .listening_owner = listening_owner,
};

}  // namespace

daemon_seams system_seams()
{
    return real_system;
}

daemon_seams seams = real_system;
