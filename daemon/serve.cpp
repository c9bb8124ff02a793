#include "daemon/serve.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "daemon/log.h"
#include "daemon/origin.h"
#include "daemon/process.h"
#include "daemon/seams.h"
#include "daemon/warn_limit.h"

static talk_request request;
static talk_answer response;
static int answer_socket = -1;

// Answers go to where the request came from, never to the ctl_addr it
// names: a client sends from the socket it names there, and nobody can aim
// the daemon's answers at a third party.
static void send_answer(const talk_answer* answer, const request_origin& to)
{
    ssize_t n = seams.send(answer_socket, answer, sizeof *answer,
                           reinterpret_cast<const sockaddr*>(&to.addr), to.len);
    if (n != static_cast<ssize_t>(sizeof *answer))
        network_warning(to, "sendto: %m");
}

// The origin of a datagram received from `from` (`len` bytes of address).
static request_origin origin_of(const sockaddr_storage& from, socklen_t len)
{
    request_origin origin{from, len, 0, false};
    if (len >= sizeof(sockaddr_in) && from.ss_family == AF_INET) {
        origin.host = reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr;
        origin.local = seams.own_address(origin.host);
    } else if (from.ss_family == AF_UNIX) {
        origin.local = true;   // a local socket: only this host reaches it
    }
    return origin;
}

int serve_request(int sock)
{
    answer_socket = sock;
    deliver_answer = send_answer;
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    ssize_t n = seams.receive(sock, &request, sizeof request, reinterpret_cast<sockaddr*>(&from),
                              &from_len);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            log_line(LOG_PRI_WARN, "recv: %m");
        return -1;
    }
    if (n != static_cast<ssize_t>(sizeof request))
        return -1;
    const request_origin origin = origin_of(from, from_len);
    if (!process_request(&request, &response, origin))
        return 1;
    send_answer(&response, origin);
    return 0;
}
