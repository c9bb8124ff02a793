// The client's side of the talk daemon protocol.
#include "client/daemon_client/daemon_talk.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "client/core/error.h"
#include "client/core/memory.h"
#include "client/core/startup.h"
#include "client/core/user.h"
#include "client/daemon_client/dgram_exchange.h"
#include "client/daemon_client/probe_cache.h"
#include "client/daemon_client/stream.h"

// The conversions below copy bytes straight between sockaddr_in and talk_addr, so they depend on
// equal sizes; a change to either layout stops compiling here instead of copying past the end.
static_assert(sizeof(sockaddr_in) == sizeof(talk_addr));

// Indexed by daemon generation from 1 to `daemons`. Slot 0 stays empty so that 0 can mean "no
// daemon" and bit d of a type set names talkd[d].
talkd_entry talkd[MAX_DAEMONS + 1];
int daemons = 0;
int new_daemon = 0, old_daemon = 0;

// Master records. exchange_job fills `request`, and sendit derives `old_request` from it for the
// old generation. Each answer is written into the generation's answer record; an old one is
// converted into `answer`.
talk_request request;
talk_answer answer;
old_talk_request old_request;
old_talk_answer old_answer;

// Grows by 5 on each ANNOUNCE in address_job, so successive announcements carry ids 5, 10, 15 and
// so on; reset_daemon_talk sets it back to 0.
int announce_id = 0;
readdress_rule* readdress_list = nullptr;
daemon_cache_entry* daemon_cache = nullptr;

bool probe_reports = true;

talk_addr to_talk_addr(const sockaddr_in& sa)
{
    talk_addr ta;
    // The port and address bytes are kept as they are; only the family field is rewritten.
    std::memcpy(&ta, &sa, sizeof ta);
    set_wire_family(ta);
    return ta;
}

sockaddr_in to_sockaddr(const talk_addr& ta)
{
    sockaddr_in sa;
    std::memcpy(&sa, &ta, sizeof sa);
    sa.sin_family = AF_INET;
    return sa;
}

namespace {

// Lowest daemon index in a bit set, 0 when none is registered.
int lowest_index(unsigned set)
{
    // Scans upward and ignores bits above `daemons`. For a set with bits 1 and 2, it returns 1.
    for (int d = 1; d <= daemons; ++d)
        if (set & (1u << d))
            return d;
    return 0;
}

void restore_l_user()
{
    // Puts the user's own name back after exchange_job has put "+AUTO" in l_user for the automatic
    // kinds.
    set_request_name(request.l_user, me->user_name);
}

}  // namespace

int init_dgram(sockaddr_in* local_addr)
{
    // Binds to an ephemeral port on any interface and reads the chosen port back. The address is
    // then replaced with the host's own, because this is what daemons are given as our control
    // address. Each failure ends the program with bail(4); errno is saved across close so that the
    // message reports the failing call.
    std::memset(local_addr, 0, sizeof *local_addr);
    local_addr->sin_family = AF_INET;
    local_addr->sin_addr.s_addr = htonl(INADDR_ANY);
    local_addr->sin_port = 0;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        show_error("init_dgram: socket() failed");
        bail(4);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(local_addr), sizeof *local_addr) < 0) {
        int err = errno;
        close(fd);
        errno = err;
        show_error("init_dgram: bind() failed");
        bail(4);
    }
    socklen_t len = sizeof *local_addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(local_addr), &len) < 0) {
        int err = errno;
        close(fd);
        errno = err;
        show_error("init_dgram: getsockname() failed");
        bail(4);
    }
    local_addr->sin_addr.s_addr = me->host_addr;
    return fd;
}

int init_daemon(int port, void* request_rec, int request_len, void* answer_rec, int answer_len)
{
    // Five registered daemons fill talkd's slots 1 to 5, so a sixth registration is refused before
    // `daemons` is incremented.
    if (daemons > 4) {
        errno = 0;
        show_error("init_daemon: too many daemons");
        bail(4);
    }
    // Pre-increment, so the first daemon gets index 1.
    int d = ++daemons;
    talkd_entry& e = talkd[d];
    e.port = htons(static_cast<std::uint16_t>(port));
    e.fd = init_dgram(&e.local_addr);
    e.request_rec = request_rec;
    e.request_len = request_len;
    e.answer_rec = answer_rec;
    e.answer_len = answer_len;
    return d;
}

void init_socket()
{
    // The new generation is registered first and gets index 1, the old one index 2. lowest_index
    // therefore prefers the new generation whenever both are available.
    new_daemon = init_daemon(NEW_TALK_PORT, &request, sizeof request, &answer, sizeof answer);
    old_daemon = init_daemon(OLD_TALK_PORT, &old_request, sizeof old_request, &old_answer,
                             sizeof old_answer);
    set_request_name(request.l_user, me->user_name);
    // Each generation's control address is its own socket's, so a daemon answers on the socket
    // that asked it.
    old_request.ctl_addr = to_talk_addr(talkd[old_daemon].local_addr);
    request.ctl_addr = to_talk_addr(talkd[new_daemon].local_addr);
    request.version = TALK_VERSION;
    // A host without a daemon is told once what that means.
    probe_reports = false;
    find_daemon(me->host_addr, [](unsigned local) {
        if (local)
            return;
        errno = 0;
        format_errstr("No talk daemon on %s: no calls can be received (start voctod)",
                      host_name(me->host_addr));
        show_error(errstr);
    });
    probe_reports = true;
    init_autoport();
}

void reset_daemon_talk()
{
    // Pending exchanges and probes are dropped first; the daemon sockets they used are closed
    // after that.
    reset_dgram_exchanges();
    for (int d = 1; d <= daemons; ++d)
        close(talkd[d].fd);
    std::memset(talkd, 0, sizeof talkd);
    daemons = new_daemon = old_daemon = 0;
    std::memset(&request, 0, sizeof request);
    std::memset(&answer, 0, sizeof answer);
    std::memset(&old_request, 0, sizeof old_request);
    std::memset(&old_answer, 0, sizeof old_answer);
    announce_id = 0;
    while (readdress_list) {
        readdress_rule* r = readdress_list->next;
        free(readdress_list);
        readdress_list = r;
    }
    reset_probe_cache();
    probe_reports = true;
}

// ---- Host-address rewrite rules -------------------------------------------

std::uint32_t addr_mask(std::uint32_t address)
{
    std::uint32_t a = ntohl(address);
    std::uint32_t mask;
    if (a & 0xff)
        mask = 0xffffffffu;
    else if (a & 0xff00)
        mask = 0xffffff00u;
    else if (a & 0xff0000)
        mask = 0xffff0000u;
    else if (a & 0xff000000)
        mask = 0xff000000u;
    else
        mask = 0;
    return htonl(mask);
}

void set_local_addr(talk_addr* field, std::uint32_t peer)
{
    field->host = me->host_addr;
    for (readdress_rule* r = readdress_list; r; r = r->next) {
        if ((peer & r->match_mask) == r->match_addr) {
            field->host = (r->new_addr & r->new_mask) | (me->host_addr & ~r->new_mask);
            break;
        }
    }
    set_wire_family(*field);
}

void readdress_host(const char* from, const char* to, const char* on)
{
    // A rule is added only when `from` covers our own address under its mask. It then advertises
    // `to` to peers matching `on`. An identical `from` and `to` adds nothing, and an unknown name
    // stops before any rule is built.
    const char* names[3] = {from, to, on};
    std::uint32_t addrs[3];
    for (int i = 0; i < 3; ++i) {
        addrs[i] = get_host_addr(names[i]);
        if (addrs[i] == 0xffffffffu) {
            errno = 0;
            format_errstr("Unknown host: '%s'", names[i]);
            show_error(errstr);
            return;
        }
    }
    std::uint32_t from_mask = addr_mask(addrs[0]);
    if ((addrs[0] & from_mask) != (me->host_addr & from_mask))
        return;
    if (addrs[1] == addrs[0])
        return;
    auto* r = static_cast<readdress_rule*>(get_mem(sizeof(readdress_rule)));
    r->match_addr = addrs[2];
    r->match_mask = addr_mask(addrs[2]);
    r->new_addr = addrs[1];
    r->new_mask = addr_mask(addrs[1]);
    r->next = readdress_list;
    readdress_list = r;
}

// ---- Building a request ---------------------------------------------------------

namespace {

// One request on behalf of a user: what it needs of the record is taken
// when it is asked for, since the record may be gone by the time the
// daemons of both hosts are known.
struct dgram_job {
    int kind;
    std::uint32_t user_id;
    std::uint32_t host_addr;   // the user's
    std::uint32_t dest;
    std::uint32_t id;          // network order
    std::string user_name, tty_name;
    sockaddr_in sock_addr;
    dgram_done done;
};
using job_ptr = std::shared_ptr<dgram_job>;

void finish(const job_ptr& job, int rc)
{
    if (job->done)
        job->done(rc);
}

// The record is looked up by id each time, so a record removed while a request waits is skipped
// rather than touched.
user_record* user_by_id(std::uint32_t id)
{
    for (user_record* u = user_list; u; u = u->user_next)
        if (u->user_id == id)
            return u;
    return nullptr;
}

// The id sent and the host asked, by kind.
void address_job(dgram_job& job, const user_record* user)
{
    // LEAVE_INVITE and WITHDRAW_INVITE go to our own daemon with our invite id. ANNOUNCE takes a
    // fresh id; the other kinds reuse the id the remote daemon gave.
    job.dest = user->host_addr;
    switch (job.kind) {
    case LEAVE_INVITE:
    case WITHDRAW_INVITE:
        job.id = htonl(user->call.local_invite_id);
        job.dest = me->host_addr;
        break;
    case ANNOUNCE:
        announce_id += 5;
        job.id = htonl(static_cast<std::uint32_t>(announce_id));
        break;
    default:   // LOOK_UP, DELETE and their "+AUTO" forms
        job.id = htonl(user->call.remote_invite_id);
        break;
    }
}

std::uint8_t wire_type(int kind)
{
    // Kinds 0 to 3 are already wire types; the client's own kinds go out as the request they
    // imitate.
    switch (kind) {
    case WITHDRAW_INVITE:
    case DELETE_AUTO:
        return DELETE;
    case LOOK_UP_AUTO:
        return LOOK_UP;
    default:
        return static_cast<std::uint8_t>(kind);
    }
}

// The answer's effect on the user's record, whatever its code.
void apply_answer(const dgram_job& job)
{
    user_record* user = user_by_id(job.user_id);
    if (!user)
        return;
    // The ids assigned by a daemon are kept in host order for later LOOK_UP and DELETE requests.
    if (job.kind == LEAVE_INVITE)
        user->call.local_invite_id = ntohl(answer.id);
    else if (job.kind == LOOK_UP || job.kind == LOOK_UP_AUTO)
        user->call.remote_invite_id = ntohl(answer.id);
}

void exchange_job(const job_ptr& job, int d)
{
    request.type = wire_type(job->kind);
    request.id = job->id;
    request.pid = htonl(job->user_id);
    const bool auto_kind = job->kind == LOOK_UP_AUTO || job->kind == DELETE_AUTO;
    set_request_name(request.r_user, job->user_name.c_str());
    if (auto_kind) {
        set_request_name(request.l_user, "+AUTO");
        clear_request_tty(request);
    } else {
        set_request_tty(request.r_tty, job->tty_name.c_str());
    }
    request.addr = to_talk_addr(job->sock_addr);
    sendit(job->dest, d, [job](int rc) {
        if (rc < 0) {
            // A request never sent because the daemon is known to be silent becomes -1; any other
            // failure becomes -2.
            finish(job, rc == EXCHANGE_UNSENT ? -1 : -2);
            return;
        }
        apply_answer(*job);
        // `answer` holds this exchange's answer only while the callback runs, so its code is read
        // now.
        finish(job, answer.answer);
    });
    if (auto_kind)
        restore_l_user();
}

// With the daemons of both hosts known: the generation they share (kept
// for the user), else the lowest one of the host asked.
void choose_daemon(const job_ptr& job, unsigned theirs, unsigned ours)
{
    // A zero set means the probe of that host found no daemon.
    if (!theirs || !ours) {
        finish(job, -1);
        return;
    }
    int d = lowest_index(theirs & ours);
    if (d) {
        if (user_record* user = user_by_id(job->user_id))
            user->call.daemon_type = d;
        exchange_job(job, d);
        return;
    }
    // With no shared generation, only the destination's set decides the daemon, and that choice is
    // not stored.
    find_daemon(job->dest, [job](unsigned types) {
        const int at = lowest_index(types);
        if (at)
            exchange_job(job, at);
        else
            finish(job, -1);
    });
}

}  // namespace

void send_dgram(user_record* user, int kind, dgram_done done)
{
    auto job = std::make_shared<dgram_job>();
    job->kind = kind;
    job->done = std::move(done);
    // The kind is checked before the record is read, so `done` gets -1 without touching `user`.
    if (kind < 0 || kind > DELETE_AUTO) {
        errno = 0;
        show_error("send_dgram: unknown type");
        finish(job, -1);
        return;
    }
    job->user_id = user->user_id;
    job->host_addr = user->host_addr;
    job->user_name = user->user_name;
    job->tty_name = user->tty_name ? user->tty_name : "";
    job->sock_addr = user->sock_addr;
    address_job(*job, user);
    if (user->call.daemon_type) {
        exchange_job(job, user->call.daemon_type);
        return;
    }
    // Both hosts are asked at once; the choice waits for the later answer.
    auto known = std::make_shared<unsigned[]>(2);
    auto left = std::make_shared<int>(2);
    auto got = [job, known, left](int which) {
        return [job, known, left, which](unsigned types) {
            known[which] = types;
            if (--*left == 0)
                choose_daemon(job, known[0], known[1]);
        };
    };
    find_daemon(job->host_addr, got(0));
    // When the user is on our own host, this call joins the first probe's waiters or finds it in
    // the cache.
    find_daemon(me->host_addr, got(1));
}
