/* Load for a talk daemon (or the null responder) on UDP.
 *
 *   bench_load HOST PORT fill N        leaves N distinct invitations, one
 *                                      request at a time, then looks three
 *                                      of them up to see they are held
 *   bench_load HOST PORT run SECONDS [IN_FLIGHT]
 *                                      keeps IN_FLIGHT (16) LOOK_UPs that
 *                                      match nothing in flight for SECONDS
 *   bench_load HOST PORT announce SECONDS [IN_FLIGHT]
 *                                      the same with ANNOUNCEs for a user
 *                                      who is not logged in
 *
 * Results go to standard output as "key value" words on one line. Answers
 * go to the control address in the request, which is this socket's own.
 */
#include <arpa/inet.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

enum { LEAVE_INVITE = 0, LOOK_UP = 1, ANNOUNCE = 3, SUCCESS = 0 };

struct talk_addr {
    uint16_t family, port;
    uint32_t host;
    uint8_t zero[8];
};

struct talk_request {
    uint8_t version, type, answer, pad;
    uint32_t id;
    struct talk_addr addr, ctl_addr;
    uint32_t pid;
    char l_user[12], r_user[12], r_tty[16];
};

struct talk_answer {
    uint8_t version, type, answer, pad;
    uint32_t id;
    struct talk_addr addr;
};

_Static_assert(sizeof(struct talk_request) == 84, "request layout");
_Static_assert(sizeof(struct talk_answer) == 24, "answer layout");

static int sock;
static struct sockaddr_in self;

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void make_request(struct talk_request *r, int type, const char *l_user, const char *r_user)
{
    memset(r, 0, sizeof *r);
    r->version = 1;
    r->type = (uint8_t)type;
    r->addr.family = htons(2);
    r->addr.port = htons(9);
    r->addr.host = self.sin_addr.s_addr;
    r->ctl_addr.family = htons(2);
    r->ctl_addr.port = self.sin_port;
    r->ctl_addr.host = self.sin_addr.s_addr;
    r->pid = htonl(4242);
    strncpy(r->l_user, l_user, sizeof r->l_user);
    strncpy(r->r_user, r_user, sizeof r->r_user);
}

/* One request, answered within a second (three tries); -1 without answer. */
static int exchange(const struct talk_request *r, struct talk_answer *a)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        send(sock, r, sizeof *r, 0);
        struct pollfd p = {sock, POLLIN, 0};
        while (poll(&p, 1, 1000) > 0) {
            if (recv(sock, a, sizeof *a, 0) == (ssize_t)sizeof *a && a->type == r->type)
                return a->answer;
        }
    }
    return -1;
}

static void entry_names(int i, char *l_user, char *r_user)
{
    snprintf(l_user, 12, "a%07d", i);
    snprintf(r_user, 12, "b%07d", i);
}

static int fill(int n)
{
    struct talk_request r;
    struct talk_answer a;
    char l[12], rr[12];
    int failed = 0;
    double t0 = now();
    for (int i = 0; i < n; i++) {
        entry_names(i, l, rr);
        make_request(&r, LEAVE_INVITE, l, rr);
        if (exchange(&r, &a) != SUCCESS)
            failed++;
    }
    double took = now() - t0;
    /* The invitation of entry i is found by a LOOK_UP from its callee. */
    int probes[3] = {0, n / 2, n - 1}, held = 0;
    for (int k = 0; k < 3; k++) {
        entry_names(probes[k], l, rr);
        make_request(&r, LOOK_UP, rr, l);
        if (exchange(&r, &a) == SUCCESS)
            held++;
    }
    printf("entries %d failed %d seconds %.3f held %d/3\n", n, failed, took, held);
    return failed || held != 3;
}

static int run(int type, double seconds, int in_flight)
{
    struct talk_request r;
    struct talk_answer a;
    make_request(&r, type, "nobody", "nothere");
    long answers = 0, refills = 0;
    int outstanding = 0;
    double t0 = now(), end = t0 + seconds;
    for (int i = 0; i < in_flight; i++, outstanding++)
        send(sock, &r, sizeof r, 0);
    for (;;) {
        struct pollfd p = {sock, POLLIN, 0};
        int ready = poll(&p, 1, 100);
        double t = now();
        if (t >= end)
            break;
        if (ready <= 0) {
            /* Lost in flight: start the window again. */
            refills++;
            for (outstanding = 0; outstanding < in_flight; outstanding++)
                send(sock, &r, sizeof r, 0);
            continue;
        }
        while (recv(sock, &a, sizeof a, MSG_DONTWAIT) == (ssize_t)sizeof a) {
            answers++;
            if (outstanding > 0)
                outstanding--;
        }
        for (; outstanding < in_flight; outstanding++)
            send(sock, &r, sizeof r, 0);
    }
    double took = now() - t0;
    printf("answers %ld seconds %.3f rate %.0f refills %ld\n", answers, took, answers / took,
           refills);
    return answers == 0;
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s HOST PORT fill N | run|announce SECONDS [IN_FLIGHT]\n",
                argv[0]);
        return 2;
    }
    struct sockaddr_in to = {0};
    to.sin_family = AF_INET;
    to.sin_port = htons((unsigned short)atoi(argv[2]));
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) {
        fprintf(stderr, "%s: bad address %s\n", argv[0], argv[1]);
        return 2;
    }
    sock = socket(AF_INET, SOCK_DGRAM, 0);
    socklen_t len = sizeof self;
    if (sock < 0 || connect(sock, (struct sockaddr *)&to, sizeof to) < 0
        || getsockname(sock, (struct sockaddr *)&self, &len) < 0) {
        perror(argv[0]);
        return 1;
    }
    if (strcmp(argv[3], "fill") == 0)
        return fill(atoi(argv[4]));
    if (strcmp(argv[3], "run") == 0 || strcmp(argv[3], "announce") == 0)
        return run(strcmp(argv[3], "run") == 0 ? LOOK_UP : ANNOUNCE, atof(argv[4]),
                   argc > 5 ? atoi(argv[5]) : 16);
    fprintf(stderr, "%s: unknown mode %s\n", argv[0], argv[3]);
    return 2;
}
