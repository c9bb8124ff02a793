// voctod: the talk daemon. Start-up, then the main loop (loop.h).
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>

#include "common/talk_proto.h"
#include "daemon/console.h"
#include "daemon/daemon.h"
#include "daemon/keyed_hash.h"
#include "daemon/log.h"
#include "daemon/loop.h"
#include "daemon/options.h"
#include "daemon/startup.h"

static int port = NEW_TALK_PORT;

static void read_hostname()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name) != 0)
        fatal("gethostname: %m");
    // hostname holds HOSTNAME_MAX (31) bytes and a NUL; snprintf cuts a longer name and always
    // terminates it.
    std::snprintf(hostname, sizeof hostname, "%s", name);
}

int main(int argc, char** argv)
{
    // A negative status means go on; zero or more is the exit status, returned at once.
    int status = parse_options(argc, argv);
    if (status >= 0)
        return status;
    open_standard_fds();
    console_open(1);
    // The console may go away; the daemon goes on serving.
    std::signal(SIGPIPE, SIG_IGN);
    output_text("voctod: talk daemon\n");
    read_hostname();
    // The key is drawn at start-up rather than on the first keyed_hash call.
    new_hash_key();
    start_resolver();
    int server_socket = open_server_socket(port);
    // Privileges are dropped only once the server socket is open.
    drop_privileges(run_user, run_user_named);
    char started[64];
    std::snprintf(started, sizeof started, "Vocto Daemon for Linux started on port:%d\n", port);
    // The port is the default NEW_TALK_PORT held in `port`.
    output_text(started);
    return run_daemon(server_socket);
}
