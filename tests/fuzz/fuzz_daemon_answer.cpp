// The client's exchange with a talk daemon, from the answers' side: what
// the exchange engine receives on the daemon socket (any length, any type,
// stale answers first) and what send_dgram makes of it, for both daemon generations, the old one's
// answers without their pad bytes included. The first input byte picks the
// generation (bit 0) and the request kind (the rest, modulo 7); then come
// the datagrams, length-prefixed, which "arrive" when the request is sent.
// A datagram's first byte says who sent it: 0 the daemon asked, 1 the same
// daemon from another loopback address, anything else a stray (another
// port).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>

#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/daemon_client/resolver.h"
#include "fuzz_support.h"
#include "support/client_fixture.h"

namespace {

int pair_new[2];
int pair_old[2];
record_reader answers_in{nullptr, 0};
int sends;
// Senders of the datagrams waiting on the client's daemon sockets, in order.
std::deque<sockaddr_in> senders;

sockaddr_in sender_of(unsigned char who, const sockaddr_in& daemon)
{
    sockaddr_in from = daemon;
    if (who == 1)
        from.sin_addr.s_addr = htonl(0x7f000001u + 0x100u);   // 127.0.1.1
    else if (who > 1)
        from.sin_port = htons(static_cast<std::uint16_t>(1024 + who));
    return from;
}

// The daemon answers as the request goes out.
long daemon_answers(int fd, const void*, std::size_t len, const sockaddr* to)
{
    ++sends;
    const int far = fd == pair_new[0] ? pair_new[1] : fd == pair_old[0] ? pair_old[1] : -1;
    fuzz_check(far >= 0, "requests go to a daemon socket");
    sockaddr_in daemon;
    std::memcpy(&daemon, to, sizeof daemon);
    const unsigned char* dgram;
    std::size_t n;
    while (answers_in.next(&dgram, &n)) {
        const unsigned char who = n > 0 ? dgram[0] : 0;
        if (send(far, n > 0 ? dgram + 1 : dgram, n > 0 ? n - 1 : 0, MSG_DONTWAIT) < 0)
            break;   // the socket is full: the rest is lost, as on a network
        senders.push_back(sender_of(who, daemon));
    }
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

// The daemon sockets are socketpairs: their datagrams get their senders
// here. Other sockets are the C library's business.
extern "C" ssize_t recvfrom(int fd, void* buf, size_t len, int flags, sockaddr* from,
                            socklen_t* from_len)
{
    if (fd != pair_new[0] && fd != pair_old[0]) {
        using recvfrom_fn = ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*);
        static auto real = reinterpret_cast<recvfrom_fn>(dlsym(RTLD_NEXT, "recvfrom"));
        return real(fd, buf, len, flags, from, from_len);
    }
    const ssize_t n = recv(fd, buf, len, flags);
    if (n >= 0 && !senders.empty()) {
        if (from && from_len && *from_len >= sizeof(sockaddr_in)) {
            std::memcpy(from, &senders.front(), sizeof(sockaddr_in));
            *from_len = sizeof(sockaddr_in);
        }
        senders.pop_front();
    }
    return n;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    isolate_network();
    socketpair(AF_UNIX, SOCK_DGRAM, 0, pair_new);
    socketpair(AF_UNIX, SOCK_DGRAM, 0, pair_old);
    sendto_hook = daemon_answers;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    daemons = 0;   // the sockets are the target's own: not closed by the reset
    fixture_reset();
    timing.resolve_limit_ms = 0;   // names are not looked up: only dotted quads resolve
    timing.sendit_wait_seconds = 0;
    timing.sendit_max_sends = 8;   // with no wait, each send looks at one more datagram
    daemons = 2;
    new_daemon = 1;
    old_daemon = 2;
    set_daemon(1, pair_new[0], NEW_TALK_PORT, &request, sizeof request, &answer, sizeof answer);
    set_daemon(2, pair_old[0], OLD_TALK_PORT, &old_request, sizeof old_request, &old_answer,
               sizeof old_answer);
    request.version = TALK_VERSION;
    set_request_name(request.l_user, me->user_name);

    user_record* user = fixture_peer("bob");
    user->call.daemon_type = (data[0] & 1) ? old_daemon : new_daemon;
    const int kind = (data[0] >> 1) % 7;
    answers_in = record_reader{data + 1, size - 1};
    sends = 0;

    // The exchange runs on the loop: each pass sends again at once (no
    // wait), and hands on what the daemon socket holds.
    int rc = -100;
    send_dgram(user, kind, [&rc](int r) { rc = r; });
    run_loop_until([&rc] { return rc != -100; }, 5000);
    fuzz_check(rc != -100, "the exchange ends");
    fuzz_check(rc == -1 || rc == -2 || (rc >= 0 && rc <= 255), "send_dgram status");
    fuzz_check(sends >= 1 && sends <= timing.sendit_max_sends, "request re-sent a bounded number of times");
    if (rc >= 0) {
        const auto* raw = static_cast<const unsigned char*>(talkd[user->call.daemon_type].answer_rec);
        fuzz_check(raw[user->call.daemon_type == new_daemon ? 1 : 0] == request.type,
                   "an answer of the request's type");
    }
    // The caller's name comes back after a request on behalf of "+AUTO".
    fuzz_check(std::strncmp(request.l_user, "me", NAME_SIZE) == 0, "l_user restored");

    drain_fd(pair_new[0]);
    drain_fd(pair_old[0]);
    senders.clear();
    free_user(user);
    return 0;
}
