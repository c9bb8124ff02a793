/* The floor of a UDP request/answer server: answers every 84-byte datagram
 * with 24 bytes to its sender, and does nothing else.
 *
 *   bench_null_responder [PORT]      (default 518)
 */
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>

int main(int argc, char **argv)
{
    int port = argc > 1 ? atoi(argv[1]) : 518;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in me = {0};
    me.sin_family = AF_INET;
    me.sin_port = htons((unsigned short)port);
    if (s < 0 || bind(s, (struct sockaddr *)&me, sizeof me) < 0) {
        perror("bench_null_responder");
        return 1;
    }
    printf("ready on port %d\n", port);
    fflush(stdout);

    unsigned char request[128], answer[24] = {1};
    for (;;) {
        struct sockaddr_in from;
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(s, request, sizeof request, 0, (struct sockaddr *)&from, &len);
        if (n == 84)
            sendto(s, answer, sizeof answer, 0, (struct sockaddr *)&from, len);
    }
}
