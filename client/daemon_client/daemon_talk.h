// The client's side of the talk daemon protocol: one datagram socket per
// daemon generation, the requests made for users and the host-address
// rewrite rules. The exchanges themselves and the probes of hosts run on
// the event loop (dgram_exchange.h).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <ctime>
#include <functional>

#include "client/daemon_client/dgram_exchange.h"
#include "common/talk_proto.h"

struct user_record;

// send_dgram kinds: 0..3 are the talk request types, 4..6 the client's own.
enum : int {
    // LEAVE_INVITE, LOOK_UP, DELETE, ANNOUNCE from talk_proto.h
    WITHDRAW_INVITE = 4,
    LOOK_UP_AUTO = 5,
    DELETE_AUTO = 6,
};

constexpr int MAX_DAEMONS = 5;

struct talkd_entry {
    sockaddr_in local_addr;
    int fd;
    std::uint16_t port;          // network byte order
    void* request_rec;
    int request_len;
    void* answer_rec;
    int answer_len;
};

extern talkd_entry talkd[MAX_DAEMONS + 1];   // index 0 unused
extern int daemons;
extern int new_daemon, old_daemon;

extern talk_request request;
extern talk_answer answer;
extern old_talk_request old_request;
extern old_talk_answer old_answer;

extern int announce_id;

struct readdress_rule {
    readdress_rule* next;
    std::uint32_t match_addr, match_mask, new_addr, new_mask;
};
extern readdress_rule* readdress_list;

void init_socket();
int init_daemon(int port, void* request_rec, int request_len, void* answer_rec, int answer_len);
int init_dgram(sockaddr_in* local_addr);

// The end of a request made for a user: the daemon's answer code (0 or
// more; the answer itself is in `answer` while the function runs), -1 when
// the kind is unknown or no daemon generation serves the user (or its
// daemon has stopped answering), -2 when the exchange failed.
using dgram_done = std::function<void(int rc)>;
// Sends request `kind` (0..6) for `user` and calls `done` with the outcome,
// after the answer's effect on the user's record (when it is still there).
// What the request needs of the record is taken at once. `done` may run
// before this returns.
void send_dgram(user_record* user, int kind, dgram_done done = nullptr);
void set_local_addr(talk_addr* field, std::uint32_t peer);
std::uint32_t addr_mask(std::uint32_t address);
void readdress_host(const char* from, const char* to, const char* on);

// Which daemon generations answered the probe of a host: bit d for index d;
// 0 for a host where none answered, kept until `expires` (probe_cache.h).
struct daemon_cache_entry {
    daemon_cache_entry* next;
    std::uint32_t host;      // network byte order
    unsigned types;
    std::time_t expires;     // a failure's end; 0 for a host that answered
    bool reported;           // the failure has been reported
    std::uint32_t alias;     // another address of the host its daemon answers from
    unsigned tried;          // of a failure: the generations asked (bit d for index d)
    unsigned refused;        // of those, the ones whose port was closed
};
extern daemon_cache_entry* daemon_cache;

// find_daemon reports a host without a daemon (once per host) when set.
extern bool probe_reports;

// talk_addr and sockaddr_in share one 16-byte layout; these convert the
// family between the wire form and the socket form.
talk_addr to_talk_addr(const sockaddr_in& sa);
sockaddr_in to_sockaddr(const talk_addr& ta);

// Closes the daemon sockets and forgets every table, cache entry, rule and
// counter, as before init_socket.
void reset_daemon_talk();
