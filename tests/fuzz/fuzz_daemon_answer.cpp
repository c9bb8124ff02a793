// The client's exchange with a talk daemon, from the answers' side: what
// sendit receives (any length, any type, stale answers first) and what
// send_dgram makes of it, for both daemon generations, the old one's
// answers without their pad bytes included. The first input byte picks the
// generation (bit 0) and the request kind (the rest, modulo 7); then come
// the daemon's datagrams, length-prefixed, which "arrive" when the request
// is sent.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"
#include "fuzz_support.h"
#include "support/client_fixture.h"

namespace {

int pair_new[2];
int pair_old[2];
record_reader answers_in{nullptr, 0};
int sends;

// The daemon answers as the request goes out.
long daemon_answers(int fd, const void*, std::size_t len, const sockaddr*)
{
    ++sends;
    const int far = fd == pair_new[0] ? pair_new[1] : fd == pair_old[0] ? pair_old[1] : -1;
    fuzz_check(far >= 0, "requests go to a daemon socket");
    const unsigned char* dgram;
    std::size_t n;
    while (answers_in.next(&dgram, &n))
        if (send(far, dgram, n, MSG_DONTWAIT) < 0)
            break;   // the socket is full: the rest is lost, as on a network
    return static_cast<long>(len);
}

void set_daemon(int d, int fd, int port, void* req, int req_len, void* ans, int ans_len)
{
    talkd[d] = talkd_entry{};
    talkd[d].fd = fd;
    talkd[d].port = htons(static_cast<std::uint16_t>(port));
    talkd[d].request_rec = req;
    talkd[d].request_len = req_len;
    talkd[d].answer_rec = ans;
    talkd[d].answer_len = ans_len;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    isolate_network();
    socketpair(AF_UNIX, SOCK_DGRAM, 0, pair_new);
    socketpair(AF_UNIX, SOCK_DGRAM, 0, pair_old);
    sendto_hook = daemon_answers;
    sendit_wait_seconds = 0;
    sendit_max_sends = 2;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    fixture_reset();
    daemons = 0;   // the sockets are the target's own: not closed by the reset
    reset_daemon_talk();
    daemons = 2;
    new_daemon = 1;
    old_daemon = 2;
    set_daemon(1, pair_new[0], NEW_TALK_PORT, &request, sizeof request, &answer, sizeof answer);
    set_daemon(2, pair_old[0], OLD_TALK_PORT, &old_request, sizeof old_request, &old_answer,
               sizeof old_answer);
    request.version = TALK_VERSION;
    set_request_name(request.l_user, me->user_name);

    user_record* user = fixture_peer("bob");
    user->daemon_type = (data[0] & 1) ? old_daemon : new_daemon;
    const int kind = (data[0] >> 1) % 7;
    answers_in = record_reader{data + 1, size - 1};
    sends = 0;

    const int rc = send_dgram(user, kind);
    fuzz_check(rc == -1 || rc == -2 || (rc >= 0 && rc <= 255), "send_dgram status");
    fuzz_check(sends >= 1 && sends <= sendit_max_sends, "request re-sent a bounded number of times");
    if (rc >= 0) {
        const auto* raw = static_cast<const unsigned char*>(talkd[user->daemon_type].answer_rec);
        fuzz_check(raw[user->daemon_type == new_daemon ? 1 : 0] == request.type,
                   "an answer of the request's type");
    }
    // The caller's name comes back after a request on behalf of "+AUTO".
    fuzz_check(std::strncmp(request.l_user, "me", NAME_SIZE) == 0, "l_user restored");

    drain_fd(pair_new[0]);
    drain_fd(pair_old[0]);
    free_user(user);
    return 0;
}
