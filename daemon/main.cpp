// voctod: the talk daemon. Start-up and the receive loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/daemon.h"
#include "daemon/log.h"
#include "daemon/process.h"
#include "daemon/ring_murmo.h"
#include "daemon/serve.h"
#include "daemon/table.h"

static int server_socket = -1;
static sockaddr_in server_addr;
static int port = NEW_TALK_PORT;
static talk_request request;
static talk_answer response;

static void read_hostname()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name) != 0) {
        log_line(LOG_PRI_ERR, "gethostname: %m");
        std::exit(1);
    }
    std::snprintf(hostname, sizeof hostname, "%s", name);
}

static void open_socket()
{
    server_socket = socket(AF_INET, SOCK_DGRAM, 0);
    if (server_socket < 0) {
        log_line(LOG_PRI_ERR, "Unable to create server socket\n");
        std::exit(1);
    }
    server_addr.sin_family = AF_INET;
    server_addr.sin_addr.s_addr = htonl(INADDR_ANY);
    server_addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(server_socket, reinterpret_cast<sockaddr*>(&server_addr), sizeof server_addr) != 0) {
        log_line(LOG_PRI_ERR, "Unable to bind socket! Talk daemon may already be running!\n");
        std::exit(1);
    }
}

// Sends the answer to the request's control address, family decoded from
// the bytes as received.
static void send_answer(int sock, const talk_addr& ctl)
{
    sockaddr_in to{};
    to.sin_family = static_cast<sa_family_t>(ntohs(ctl.family));
    to.sin_port = ctl.port;
    to.sin_addr.s_addr = ctl.host;
    ssize_t n = sendto(sock, &response, sizeof response, 0,
                       reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n != static_cast<ssize_t>(sizeof response))
        log_line(LOG_PRI_WARN, "sendto: %m");
}

int serve_request(int sock)
{
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(sock, &request, sizeof request, 0,
                         reinterpret_cast<sockaddr*>(&from), &from_len);
    request_source = n > 0 && from.sin_family == AF_INET ? from.sin_addr.s_addr : 0;
    if (n != static_cast<ssize_t>(sizeof request)) {
        if (n < 0 && errno != EINTR)
            log_line(LOG_PRI_WARN, "recv: %m");
        return -1;
    }
    talk_addr ctl = request.ctl_addr;
    process_request(&request, &response);
    send_answer(sock, ctl);
    return 0;
}

// Requests, and the auto-invite notices under way, as they become ready.
[[noreturn]] static void receive_loop()
{
    for (;;) {
        fd_set readable, writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_SET(server_socket, &readable);
        int top = std::max(server_socket, notice_fds(&writable));
        timeval wait;
        int n = select(top + 1, &readable, &writable, nullptr, notice_wait(&wait));
        if (n < 0) {
            if (errno != EINTR)
                log_line(LOG_PRI_WARN, "select: %m");
            continue;
        }
        serve_notices(&writable);
        if (FD_ISSET(server_socket, &readable))
            serve_request(server_socket);
    }
}

int main(int argc, char** argv)
{
    // The console may go away; the daemon goes on serving.
    std::signal(SIGPIPE, SIG_IGN);
    output_text("voctod: talk daemon\n");
    read_hostname();
    for (int i = 1; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "-d") == 0)
            debug = 1;
        else if (std::strcmp(argv[i], "-c") == 0)
            console_mode = true;
    }
    open_socket();
    char started[64];
    std::snprintf(started, sizeof started, "Vocto Daemon for Linux started on port:%d\n", port);
    output_text(started);
    receive_loop();
}
