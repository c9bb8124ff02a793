// User records: creation, lookup and destruction, and the lists that hold
// them.
#include "client/core/user.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/core/dispatch.h"
#include "client/core/ending.h"
#include "client/core/error.h"
#include "client/core/memory.h"
#include "common/version.h"

user_record* me;
user_record* user_list;
user_record* connect_list;
user_record* wait_list;
user_record* gone_list;
user_record* fd_to_user[MAX_FDS];
// Indexed by key character; a zero key has no entry.
user_record* key_to_user[128];
std::uint32_t def_flags = FLAG_XWIN;
// init_user seeds this with pid * 1024 (pid 1000 starts at 1024000), and reset_user resets it to
// 0.
std::uint32_t next_user_id;
int next_key = 'a';

constexpr std::size_t HOST_NAME_LIMIT = 100;

// The key cycle: 'a' ... 'z', 'A' ... 'Z', 'a' ...
static int key_after(int key)
{
    if (key == 'z')
        return 'A';
    if (key == 'Z')
        return 'a';
    return key + 1;
}

// Walks the cycle from next_key, skipping keys already in use; it returns 0 once all 52 are taken.
// next_key is set to the chosen key itself, so the next call skips it: with 'a' and 'b' taken and
// next_key 'a', the result is 'c'.
static int pick_key()
{
    int start = next_key;
    int key = start;
    while (key_to_user[key]) {
        key = key_after(key);
        if (key == start)
            return 0;
    }
    next_key = key;
    return key;
}

// user@host, then #tty when there is one; cut at FULL_NAME_SIZE - 1.
static char* make_full_name(const char* name, const char* host, const char* tty)
{
    std::string s = std::string(name) + "@" + host;
    if (*tty)
        s += std::string("#") + tty;
    char* buf = static_cast<char*>(get_mem(FULL_NAME_SIZE));
    std::size_t n = s.size() < FULL_NAME_SIZE - 1 ? s.size() : FULL_NAME_SIZE - 1;
    std::memcpy(buf, s.data(), n);
    buf[n] = '\0';
    return buf;
}

// In front of the first record whose key is greater than or equal to its
// own: among equal keys the newest comes first.
static void insert_user_list(user_record* user)
{
    // Keyless records (key 0) sort to the front.
    user_record** link = &user_list;
    while (*link && static_cast<unsigned char>((*link)->key) < user->key)
        link = &(*link)->user_next;
    user->user_next = *link;
    *link = user;
}

// The pointer-to-member lets one walker serve both user_next (user_list) and next (the other
// lists). A record that is not on the list is left alone.
static void unlink_from(user_record** head, user_record* user, user_record* user_record::*field)
{
    for (user_record** link = head; *link; link = &((*link)->*field)) {
        if (*link == user) {
            *link = user->*field;
            user->*field = nullptr;
            return;
        }
    }
}

void unlink_user(user_record* user)
{
    unlink_from(&connect_list, user, &user_record::next);
    unlink_from(&wait_list, user, &user_record::next);
}

// Unlinking first keeps each record on at most one of connect_list and wait_list.
void push_wait_list(user_record* user)
{
    unlink_user(user);
    user->next = wait_list;
    wait_list = user;
}

void push_connect_list(user_record* user)
{
    unlink_user(user);
    user->next = connect_list;
    connect_list = user;
    note_connected();
}

// wait is passed on to the host look-up; only init_user sets it.
static user_record* make_user(const char* name, const char* host, const char* tty, bool wait)
{
    const char* host_text;
    std::uint32_t addr;
    bool pending = false;
    // A missing or empty host means the local host, which is taken from me; before init_user has
    // set me, there is none to take.
    if (!host || !*host) {
        if (!me) {
            errno = 0;
            show_error("new_user: no local host");
            return nullptr;
        }
        host_text = me->host_str;
        addr = me->host_addr;
    } else {
        // A false return means the answer is not ready yet: the record is made with ANY_ADDR and
        // host_pending set. A true return with ANY_ADDR means the host has no address, and null is
        // returned. With the default no_host hook, every named host takes the second path.
        pending = !user_hooks.host_address(host, wait, &addr);
        if (pending) {
            addr = ANY_ADDR;
        } else if (addr == ANY_ADDR) {
            errno = 0;
            format_errstr("new_user: bad host: '%s'", host);
            show_error(errstr);
            return nullptr;
        }
        host_text = host;
    }
    if (!name)
        name = "";
    if (!tty)
        tty = "";

    auto* user = static_cast<user_record*>(get_mem(sizeof(user_record)));
    // Zeroing the record gives fd 0 (none), key 0, null pointers and a cleared call and stream.
    std::memset(user, 0, sizeof *user);
    user->user_name = str_copy(name);
    user->host_str = str_copy(host_text);
    user->tty_name = str_copy(tty);
    user->host_addr = addr;
    user->host_pending = pending;
    user->user_id = next_user_id++;
    user->full_name = make_full_name(name, host_text, tty);

    // The first record made, which is me at start-up, gets no key and no key_to_user entry.
    if (user_list) {
        user->key = static_cast<std::uint8_t>(pick_key());
        if (user->key)
            key_to_user[user->key] = user;
    }
    user->flags = def_flags;
    insert_user_list(user);
    return user;
}

user_record* new_user(const char* name, const char* host, const char* tty)
{
    return make_user(name, host, tty, false);
}

void (*calls_changed)() = nullptr;

namespace {

bool no_host(const char*, bool, std::uint32_t* addr)
{
    *addr = ANY_ADDR;
    return true;
}

void no_user_step(user_record*) {}
void no_fd_step(int) {}
void no_message(user_record*, const char*) {}

}  // namespace

// The order must match user_hook_table: host_address, close_window, free_queue, end_exchange,
// message.
user_hook_table user_hooks = {no_host, no_user_step, no_user_step, no_fd_step, no_message};

// The party's side of a record: its places in the lists and tables, its
// stream and what still waits to be sent to it.
static void release_party(user_record* user)
{
    unlink_from(&user_list, user, &user_record::user_next);
    unlink_user(user);
    std::free(user->stream.pkt_buf);
    user->stream.pkt_buf = nullptr;
    user_hooks.free_queue(user);
    // fd 0 means no stream. The exchange and the dispatch entries are ended before close, and
    // fd_to_user is cleared only while it still points at this record.
    if (user->fd > 0) {
        user_hooks.end_exchange(user->fd);
        remove_fd(user->fd);
        if (user->fd < MAX_FDS && fd_to_user[user->fd] == user)
            fd_to_user[user->fd] = nullptr;
        close(user->fd);
    }
    user->fd = 0;
    if (user->key && key_to_user[user->key] == user)
        key_to_user[user->key] = nullptr;
    user->key = 0;
}

static void parties_changed()
{
    if (calls_changed)
        calls_changed();
    else if (!connect_list && wait_list)
        user_hooks.message(me, "Waiting for connection...");
    // Sets the user_winch flag after every change to the parties.
    user_winch = 1;
}

static bool unlink_gone(user_record* user)
{
    for (user_record** link = &gone_list; *link; link = &(*link)->next) {
        if (*link == user) {
            *link = user->next;
            user->next = nullptr;
            return true;
        }
    }
    return false;
}

void free_user(user_record* user)
{
    if (!user || user == me)
        return;
    // A record on gone_list was already released by keep_gone_window, so only its window and
    // strings are left to free here.
    if (!unlink_gone(user))
        release_party(user);

    user_hooks.close_window(user);   // writes what the transcript holds to out_fd
    std::free(user->full_name);
    std::free(user->user_name);
    std::free(user->host_str);
    std::free(user->tty_name);
    // out_fd is closed only after close_window, which still writes the transcript to it.
    if (user->out_fd > 0)
        close(user->out_fd);
    std::free(user);
    parties_changed();
}

void keep_gone_window(user_record* user)
{
    if (!user || user == me || unlink_gone(user))
        return;
    release_party(user);
    // Added at the tail, so gone_list stays oldest first and drop_oldest_gone frees the oldest
    // window.
    user_record** tail = &gone_list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = user;
    parties_changed();
}

bool drop_oldest_gone()
{
    if (!gone_list)
        return false;
    free_user(gone_list);
    return true;
}

void drop_gone_windows()
{
    while (drop_oldest_gone()) {
    }
}

static bool user_matches(const user_record* u, const char* name, std::uint32_t host_addr,
                         long pid)
{
    // The pid is compared as 32 bits, the width of param.pid.
    return (!name || std::strcmp(name, u->user_name) == 0) &&
           (host_addr == ANY_ADDR || host_addr == u->host_addr) &&
           (pid == ANY_PID || static_cast<std::uint32_t>(pid) == u->stream.param.pid);
}

user_record* find_user(const char* name, std::uint32_t host_addr, long pid)
{
    // Returns the first match in user_list order, which is by key.
    for (user_record* u = user_list; u; u = u->user_next)
        if (user_matches(u, name, host_addr, pid))
            return u;
    if (me && user_matches(me, name, host_addr, pid))
        return me;
    return nullptr;
}

// The login name when the password database gives it our uid, else the
// database's name for our uid; empty when our uid has none. The login
// name alone is not trusted: it comes from the terminal's login record or
// the session, and may be another user's.
static std::string local_user_name()
{
    const char* login = getlogin();
    if (login && *login) {
        struct passwd* pw = getpwnam(login);
        if (pw && pw->pw_uid == getuid())
            return login;
    }
    struct passwd* pw = getpwuid(getuid());
    if (pw && pw->pw_name && *pw->pw_name)
        return pw->pw_name;
    return "";
}

void init_user()
{
    user_list = connect_list = wait_list = gone_list = nullptr;
    me = nullptr;
    next_user_id = static_cast<std::uint32_t>(getpid()) * 1024;
    std::memset(fd_to_user, 0, sizeof fd_to_user);
    std::memset(key_to_user, 0, sizeof key_to_user);

    std::string name = local_user_name();
    // Closes the password database that the lookups above opened.
    endpwent();
    if (name.empty()) {
        errno = 0;
        format_errstr("Who are you? uid %u has no name in the user database",
                      static_cast<unsigned>(getuid()));
        show_error(errstr);
        bail(4);
    }

    char host[HOST_NAME_LIMIT + 1];
    // The buffer has one byte more than gethostname is given, and that byte is set to the
    // terminator, so a name truncated without one still ends.
    if (gethostname(host, HOST_NAME_LIMIT) < 0) {
        show_error("init_user: gethostname() failed");
        bail(4);
    }
    host[HOST_NAME_LIMIT] = '\0';

    // wait is true, so start-up waits for the local host's address; exit status 4 marks every
    // start-up failure here.
    me = make_user(name.c_str(), host, nullptr, true);
    if (!me)
        bail(4);
    me->stream.param.protocol = PROTO_CURRENT;
    me->stream.param.version_major = VERSION_MAJOR;
    me->stream.param.version_minor = VERSION_MINOR;
    // Stored so that find_user can match the local user by process id.
    me->stream.param.pid = static_cast<std::uint32_t>(getpid());
}

void reset_user()
{
    void (*changed)() = calls_changed;
    calls_changed = nullptr;   // nothing to tell while all go
    // With wait_list empty, each free_user's parties_changed skips the "Waiting for connection..."
    // message, which would otherwise go to a freed or null me.
    connect_list = wait_list = nullptr;
    me = nullptr;              // free_user spares `me`
    while (user_list)
        free_user(user_list);
    drop_gone_windows();
    calls_changed = changed;
    std::memset(fd_to_user, 0, sizeof fd_to_user);
    std::memset(key_to_user, 0, sizeof key_to_user);
    def_flags = FLAG_XWIN;
    next_user_id = 0;
    next_key = 'a';
}
