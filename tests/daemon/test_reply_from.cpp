// Answers leave from the address their request was sent to: a socket bound
// to every address of the host, asked at a second loopback address, must
// answer from that one and not from the one the route picks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "daemon/reply_from.h"

namespace {

// The port is stored as given, without htons, because callers pass sin_port values taken from
// getsockname.
sockaddr_in loopback(const char* addr, in_port_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = port;
    inet_pton(AF_INET, addr, &a.sin_addr);
    return a;
}

// The 5-second receive timeout makes a lost datagram fail the test instead of blocking it.
int bound_socket(sockaddr_in at)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    timeval wait{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return s;
}

// Returns the port the kernel chose for a socket bound to port 0, in network order.
in_port_t port_of(int s)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return a.sin_port;
}

TEST(ReplyFrom, AnswerLeavesFromTheAddressAsked)
{
    // Clears the arrivals recorded by earlier tests.
    clear_arrivals();
    int server = bound_socket(loopback("0.0.0.0", 0));
    for (const char* asked : {"127.0.0.1", "127.0.1.1", "127.0.0.7"}) {
        SCOPED_TRACE(asked);
        int client = bound_socket(loopback("127.0.0.1", 0));
        sockaddr_in to = loopback(asked, port_of(server));
        ASSERT_EQ(sendto(client, "ask", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 3);

        char buf[8];
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        // Notes the address the datagram was sent to, so that send_from_arrival can use it as the
        // answer's source.
        ASSERT_EQ(receive_noting_arrival(server, buf, sizeof buf,
                                         reinterpret_cast<sockaddr*>(&from), &from_len),
                  3);
        ASSERT_EQ(send_from_arrival(server, "answer", 6, reinterpret_cast<sockaddr*>(&from),
                                    from_len),
                  6);

        sockaddr_in answered{};
        socklen_t len = sizeof answered;
        ASSERT_EQ(recvfrom(client, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&answered),
                           &len),
                  6);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &answered.sin_addr, text, sizeof text);
        // The answer's source must be exactly the address the client sent to.
        EXPECT_STREQ(text, asked);
        close(client);
    }
    close(server);
}

}  // namespace
