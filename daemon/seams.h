// Where voctod meets the system: its clock, the reverse look-up, which
// addresses are this host's own, the login records, the console, the
// socket calls of the receive loop and of the auto-invite notices, and who
// owns a listening port. Every
// module goes through this one record; it starts out as the real system
// (system_seams), and a test replaces what it fakes here, in one place.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

// One reading of the clock, for every module: the wall clock for what is
// dated (the table's entries, the time shown in an announcement, warning
// periods), a monotonic count for time limits (look-ups, auto-invite
// notices, re-reading the interfaces). A fake clock moves both at once.
struct daemon_time {
    std::time_t wall;      // seconds since the epoch
    std::int64_t ms;       // monotonic milliseconds
};

struct daemon_seams {
    daemon_time (*now)();
    // Starts the reverse look-up of `addr` (network order); its end goes to
    // name_found (names.h). c-ares by default.
    void (*start_lookup)(std::uint32_t addr);
    // The hosts file, which names callers before any look-up.
    const char* hosts_file;
    // Whether `addr` (network order) is one of this host's own: loopback or
    // an interface's.
    bool (*own_address)(std::uint32_t addr);
    // The login records, and the folder their terminal lines are under.
    const char* utmp_file;
    const char* dev_dir;
    // The user id of the account `name`; false when there is none.
    bool (*user_uid)(const char* name, uid_t* uid);
    // Takes every line and block of console output; console_write by default.
    void (*output)(const char* buf, std::size_t len);
    // recvfrom() and sendto() of the receive loop (the real ones answer
    // from the address the request was sent to: reply_from.h).
    ssize_t (*receive)(int sock, void* buf, std::size_t len, sockaddr* from, socklen_t* from_len);
    ssize_t (*send)(int sock, const void* buf, std::size_t len, const sockaddr* to,
                    socklen_t to_len);
    // connect() of an auto-invite notice's socket (non-blocking).
    int (*connect_notice)(int fd, const sockaddr* to, socklen_t len);
    // The owner of the TCP port at an address of this host (socket_owner.h).
    bool (*listening_owner)(std::uint32_t host, std::uint16_t port, uid_t* owner);
};

// The real system.
daemon_seams system_seams();

extern daemon_seams seams;
