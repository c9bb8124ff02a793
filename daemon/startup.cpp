/*
 * Prepares the process before it serves: it fills any closed standard descriptors, binds the
 * nonblocking UDP server socket and starts the resolver. Run as root, it also becomes an
 * unprivileged user with the tty group, for good. Each failure goes through fatal with a message
 * that says what to do about it.
 */
#include "daemon/startup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "daemon/log.h"
#include "daemon/resolver.h"

void open_standard_fds()
{
    for (int fd = 0; fd <= 2; ++fd) {
        // A descriptor is filled only when fcntl reports it closed with EBADF. Descriptors below
        // fd are already open from earlier turns, so open hands back fd itself.
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one.
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd)
            close(null);
    }
}

[[noreturn]] static void bind_failed(int port)
{
    // errno is read as bind left it, and %m in each message prints that same error.
    switch (errno) {
    case EACCES:
    case EPERM:
        fatal("Unable to bind socket to UDP port %d: %m. Ports below 1024 need privilege: run "
              "voctod as root, or grant it CAP_NET_BIND_SERVICE "
              "(setcap cap_net_bind_service=ep voctod).\n", port);
    case EADDRINUSE:
        fatal("Unable to bind socket to UDP port %d: %m. Talk daemon may already be running! "
              "Stop the other talk daemon first.\n", port);
    default:
        fatal("Unable to bind socket to UDP port %d: %m.\n", port);
    }
}

int open_server_socket(int port)
{
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0)
        fatal("Unable to create server socket: %m. Check the limits on open files and that the "
              "system has IPv4.\n");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // A port above 65535 keeps only its low 16 bits here.
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        bind_failed(port);
    return sock;
}

void start_resolver()
{
    const char* why = "";
    if (!open_resolver(&why))
        fatal("Unable to start the name resolver: %s. Check /etc/resolv.conf and the memory "
              "available.\n", why);
}

// Who `user` is; ends the process when that is nobody or root.
static passwd unprivileged_user(const char* user)
{
    // errno is cleared first because getpwnam returns null both when there is no such user (errno
    // left at 0) and when the lookup fails (errno set).
    errno = 0;
    passwd* pw = getpwnam(user);
    if (!pw && errno != 0)
        fatal("Unable to look up the user %s: %m.\n", user);
    if (!pw)
        fatal("Unable to run as user %s: there is no such user. The voctod package creates it; "
              "or name an unprivileged user with -u.\n", user);
    if (pw->pw_uid == 0)
        fatal("Unable to run as user %s: it has the powers of root. Name an unprivileged user "
              "with -u.\n", user);
    return *pw;
}

static gid_t tty_group()
{
    group* gr = getgrnam("tty");
    if (!gr)
        fatal("Unable to find the group tty, which may write to terminals. Check /etc/group.\n");
    return gr->gr_gid;
}

void drop_privileges(const char* user, bool named)
{
    // Without root no id can change, so with -u the named user must already be the effective one.
    if (geteuid() != 0) {
        passwd* pw = named ? getpwnam(user) : nullptr;
        if (named && (!pw || pw->pw_uid != geteuid()))
            fatal("Unable to run as user %s: only root may change users. Start voctod as root, "
                  "or leave -u out.\n", user);
        return;
    }
    const passwd pw = unprivileged_user(user);
    const gid_t groups[1] = {tty_group()};
    // The order is groups, then group ids, then user ids: once the uid is no longer 0, setgroups
    // and setresgid would be refused.
    if (setgroups(1, groups) != 0)
        fatal("setgroups: %m\n");
    if (setresgid(pw.pw_gid, pw.pw_gid, pw.pw_gid) != 0)
        fatal("setresgid: %m\n");
    if (setresuid(pw.pw_uid, pw.pw_uid, pw.pw_uid) != 0)
        fatal("setresuid: %m\n");
    // No way back: root is gone from every id.
    if (setresuid(0, 0, 0) == 0 || geteuid() == 0 || getegid() == 0)
        fatal("Unable to give up root: the ids of %s did not hold.\n", user);
}
