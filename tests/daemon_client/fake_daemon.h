// Loopback talk daemons for tests, each serving one UDP port on its own
// thread, and the private network namespace they run in.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Moves the test process into a network namespace of its own with the
// loopback interface up (once). False when that is not permitted.
bool enter_private_netns();

using bytes = std::vector<std::uint8_t>;

struct fake_daemon {
    // Answers one request: the datagrams to send back to its sender, in order
    // (none: stay silent).
    using handler = std::function<std::vector<bytes>(const bytes& req)>;

    fake_daemon(const char* host, int port, bool old_kind, handler h = nullptr);
    ~fake_daemon();

    // Requests received so far, probes included / excluded.
    std::vector<bytes> requests();
    std::vector<bytes> requests_but_probes();

    // Sends one datagram from the daemon's port to `to`.
    void send_to(const sockaddr_in& to, const bytes& data);

    bool old_kind;
    int fd = -1;

private:
    void run();
    handler on_request;
    std::mutex lock;
    std::vector<bytes> received;
    std::atomic<bool> stop{false};
    std::thread worker;
};

// Default answer of either kind: the request's type echoed, `code`, `id`.
bytes make_answer(bool old_kind, std::uint8_t type, std::uint8_t code, std::uint32_t id);
// A handler answering every request with make_answer(old, type, code, id).
fake_daemon::handler answer_all(bool old_kind, std::uint8_t code = 1, std::uint32_t id = 0);

// Fields of a request of either kind.
struct request_view {
    std::uint8_t type;
    std::uint32_t id, pid;          // host order
    std::string l_user, r_user, r_tty;
    std::uint16_t addr_family;      // as read in network order
    std::uint16_t addr_port;        // host order
    std::uint32_t addr_host;        // network order
    std::uint16_t ctl_port;         // host order
    std::uint32_t ctl_host;         // network order
};
request_view parse_request(const bytes& req);
bool is_probe(const bytes& req);
