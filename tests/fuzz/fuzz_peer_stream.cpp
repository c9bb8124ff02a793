// A party's stream as murmo reads it, drawn on a recording display: the
// edit characters and the handshake record (connect_user, murmo_user), then
// the split into text and packets (read_user), every packet handler and the
// text interpreter, for each kind of peer; and the auto-invite notice
// (read_autoport). Two other parties are connected, so that imports and
// joins have somebody to go to.
//
// Input: byte 0 picks the case (bits 0-2: 0 talk peer, 1 older kind,
// 2 current kind, 3 the first exchange decides, 4 auto-invite notice,
// 5 an encrypted stream),
// the party's option flags (bit 3 raw, bit 4 wrap, bit 5 scroll), whether
// its output is copied to a file (bit 6) and whether the local window has a
// region (bit 7); byte 1 the window size (bits 0-2) and the character set
// (bit 3: UTF-8); byte 2 the size of each read; the rest is the stream.
//
// An encrypted stream first completes its first exchange with a far end of
// a fixed signing key (sealed_peer); then byte 1's bit 4 says what the rest
// is: the far end's sealed records (length-prefixed pieces of plain text,
// a piece of length 255 flipping a byte of the next record), or raw bytes
// read as records (lengths, tags and authentication fail).
//
// The first exchange and the notice are fed in pieces like the rest.
// Names in packets resolve only when they are dotted quads, and no talk
// daemon is known (daemons == 0): an import or join then runs invite()
// up to its first daemon exchange, which fails at once without any I/O.
#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "client/core/dispatch.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/daemon_client/resolver.h"
#include "client/daemon_client/stream.h"
#include "client/menus/menu_engine.h"
#include "client/daemon_client/first_exchange.h"
#include "client/peer/invite.h"
#include "client/peer/peer_stream.h"
#include "client/peer/stream_crypto.h"
#include "client/screen/cell.h"
#include "client/screen/region.h"
#include "client/screen/window.h"
#include "fuzz_support.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"
#include "support/sealed_peer.h"

namespace {

enum { CASE_TALK, CASE_OLDER, CASE_CURRENT, CASE_HANDSHAKE, CASE_AUTOPORT, CASE_SEALED, CASES };

struct window_size {
    int rows, cols;
};
const window_size sizes[] = {{24, 80}, {5, 12}, {2, 2}, {1, 1}, {3, 40}, {60, 200}, {12, 3}, {1, 30}};

display_ops_table recording;   // the recorder's own operations

// The display is only ever asked to draw inside the window.
bool inside(const user_record* u, int row, int col)
{
    return u->window.lines && row >= 0 && row < u->window.win_rows && col >= 0 && col < u->window.win_cols;
}

void strict_move(user_record* u, int row, int col)
{
    fuzz_check(inside(u, row, col), "display move inside the window");
    recording.move(u, row, col);
}

void strict_addch(user_record* u, int c)
{
    fuzz_check(cell_width(static_cast<cell_t>(c)) > 0, "display gets cells that show");
    recording.addch(u, c);
}

void install_strict_display()
{
    recording = display_ops;
    display_ops.move = strict_move;
    display_ops.addch = strict_addch;
}

// Every window's record stays in range, and (with `display`) the display
// shows what the buffer holds, except where an open box covers the local
// window.
void check_windows(bool display)
{
    for (user_record* u = user_list; u; u = u->user_next) {
        if (!u->window.lines)
            continue;
        fuzz_check(u->window.rows >= 1 && u->window.rows <= u->window.win_rows, "active rows");
        fuzz_check(u->window.cols >= 1 && u->window.cols <= u->window.win_cols, "active cols");
        fuzz_check(u->window.y >= 0 && u->window.y < u->window.win_rows && u->window.x >= 0 && u->window.x < u->window.win_cols,
                   "cursor inside the window");
        fuzz_check(u->window.scroll_top >= 0 && u->window.scroll_top <= u->window.scroll_bottom &&
                       u->window.scroll_bottom < u->window.win_rows,
                   "scroll region inside the window");
        for (int r = 0; display && r < u->window.win_rows && !(u == me && menu_ptr); ++r) {
            const std::string shown = recorder().row_text(u, r);
            if (shown == buffer_row(u, r))
                continue;
            // A one-line message in the local window is drawn over it only.
            if (u == me && !shown.empty() && shown.front() == '[')
                continue;
            std::fprintf(stderr, "window of %s, row %d: display '%s', buffer '%s'\n",
                         u->full_name, r, shown.c_str(),
                         buffer_row(u, r).c_str());
            fuzz_check(false, "display matches buffer");
        }
    }
}

struct party {
    user_record* user;
    int far;
};
party carol, dave;

party connected_party(const char* name, int version_major)
{
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    user_record* u = fixture_peer(name, version_major);
    u->fd = sv[0];
    fd_to_user[sv[0]] = u;
    push_connect_list(u);
    add_fd(sv[0], read_user);
    return {u, sv[1]};
}

// Calls whatever callback the descriptor has, as the main loop would.
void dispatch(int fd)
{
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(fd, &ready);
    dispatch_ready(&ready, 1);
}

bool alive(int fd, const user_record* user)
{
    return fd_to_user[fd] == user && fd_registered(fd);
}

struct feeder {
    int far;
    const unsigned char* data;
    std::size_t size;
    std::size_t pos = 0;
    bool ended = false;

    // Writes the next n bytes; at the end of the input, ends the stream.
    void feed(std::size_t n)
    {
        if (n > size - pos)
            n = size - pos;
        if (n > 0 && write(far, data + pos, n) != static_cast<ssize_t>(n))
            n = 0;
        pos += n;
        if (pos == size && !ended) {
            shutdown(far, SHUT_WR);
            ended = true;
        }
    }
};

// Feeds the stream's bytes in pieces of `chunk` until the party is gone.
void feed_until_gone(user_record* user, int fd, int far, const std::uint8_t* data, std::size_t size,
                     std::size_t chunk)
{
    feeder in{far, data, size};
    // The first exchange too is fed in pieces of `chunk` bytes: its records
    // are gathered as they come.
    while (alive(fd, user)) {
        in.feed(chunk);
        dispatch(fd);
        check_windows(false);
        drain_fd(carol.far);
        drain_fd(dave.far);
        drain_fd(far);
        if (in.ended && alive(fd, user) && in.pos == in.size) {
            // What is left of the last piece (at most two records of the
            // first exchange and one read of text), then the end.
            for (int turn = 0; turn < 4 && alive(fd, user); ++turn) {
                dispatch(fd);
                drain_fd(carol.far);
                drain_fd(dave.far);
                drain_fd(far);
            }
            fuzz_check(!alive(fd, user), "the end of the stream drops the party");
        }
    }
}

void run_stream(const std::uint8_t* data, std::size_t size, int which, std::uint32_t flags,
                bool copy_output, std::size_t chunk)
{
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    user_record* user;
    if (which == CASE_HANDSHAKE) {
        user = new_user("bob", nullptr, nullptr);
        push_wait_list(user);
        add_fd(sv[0], connect_user);
    } else {
        user = fixture_peer("bob", which == CASE_TALK ? 0 : which == CASE_OLDER ? 2 : 3);
        push_connect_list(user);
        add_fd(sv[0], read_user);
    }
    user->fd = sv[0];
    fd_to_user[sv[0]] = user;
    user->flags = flags;
    if (copy_output)
        user->out_fd = open("/dev/null", O_WRONLY);

    feed_until_gone(user, sv[0], sv[1], data, size, chunk);
    close(sv[1]);
}

void run_autoport(const std::uint8_t* data, std::size_t size)
{
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "murmo-fuzz-%d", getpid());
    const socklen_t len = sizeof(sa_family_t) + 1 + std::strlen(addr.sun_path + 1);
    bind(listener, reinterpret_cast<sockaddr*>(&addr), len);
    listen(listener, 1);
    int caller = socket(AF_UNIX, SOCK_STREAM, 0);
    connect(caller, reinterpret_cast<sockaddr*>(&addr), len);
    if (write(caller, data, size) < 0)
        return;
    shutdown(caller, SHUT_WR);
    read_autoport(listener);
    // The notice is gathered on the accepted stream, as its bytes come.
    for (int fd = 0; fd < MAX_FDS; ++fd) {
        for (int turn = 0; turn < 4 && fd != listener && in_exchange(fd) && fd_registered(fd); ++turn)
            dispatch(fd);
        fuzz_check(!in_exchange(fd) || fd == listener, "a notice that has ended is done with");
    }
    close(caller);
    close(listener);
}

// The far end's sealed records for the input (see the top), or the raw
// input.
std::string sealed_input(sealed_peer& far, const std::uint8_t* data, std::size_t size, bool seal)
{
    if (!seal)
        return std::string(reinterpret_cast<const char*>(data), size);
    std::string out;
    record_reader records{data, size};
    const unsigned char* rec;
    std::size_t len;
    bool flip = false;
    while (records.next(&rec, &len)) {
        if (len == 255 && !flip) {
            flip = true;
            continue;
        }
        std::string r = far.seal(std::string(reinterpret_cast<const char*>(rec), len));
        if (flip)
            r[r.size() / 2] ^= 0x10;
        flip = false;
        out += r;
    }
    return out;
}

// A far end whose signing key is the same in every run: it is known after
// the first, as a returning party's is.
sealed_peer known_far_end()
{
    sealed_peer far;
    unsigned char seed[crypto_sign_SEEDBYTES] = {'f', 'u', 'z', 'z'};
    crypto_sign_seed_keypair(far.sign_pk, far.sign_sk, seed);
    return far;
}

void run_sealed(const std::uint8_t* data, std::size_t size, std::uint32_t flags, bool seal,
                std::size_t chunk)
{
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    user_record* user = new_user("bob", nullptr, nullptr);
    push_wait_list(user);
    user->fd = sv[0];
    fd_to_user[sv[0]] = user;
    user->flags = flags;
    add_fd(sv[0], connect_user);
    sealed_peer far = known_far_end();
    const unsigned char edit[3] = {RUB_MARK, 0x15, 0x17};
    fuzz_check(write(sv[1], edit, 3) == 3, "edit characters sent");
    dispatch(sv[0]);
    std::string ours(HANDSHAKE_SIZE, '\0');
    fuzz_check(read(sv[1], ours.data(), ours.size()) == HANDSHAKE_SIZE, "our handshake record");
    const std::string theirs = far.handshake();
    fuzz_check(write(sv[1], theirs.data(), theirs.size()) == HANDSHAKE_SIZE, "record sent");
    dispatch(sv[0]);
    const std::string opening = far.opening(ours);
    drain_fd(sv[1]);
    fuzz_check(write(sv[1], opening.data(), opening.size()) == OPENING_SIZE, "opening sent");
    dispatch(sv[0]);
    fuzz_check(user->stream.secured && alive(sv[0], user), "the stream is secured");
    const std::string stream = sealed_input(far, data, size, seal);
    feed_until_gone(user, sv[0], sv[1], reinterpret_cast<const std::uint8_t*>(stream.data()),
                    stream.size(), chunk);
    close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    isolate_network();
    // The key pair and the known keys of this run, in a folder of its own
    // that goes when the run ends.
    static char home[] = "/tmp/murmo-fuzz-XXXXXX";
    if (mkdtemp(home)) {
        setenv("MURMO_HOME", home, 1);
        std::atexit([] { std::filesystem::remove_all(home); });
    }
    std::setlocale(LC_ALL, "C.UTF-8");   // for the inputs that use UTF-8
    reset_daemon_talk();   // no daemon: invitations fail without any I/O
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const int which = (data[0] & 7) % CASES;
    std::uint32_t flags = 0;
    if (data[0] & 0x08)
        flags |= FLAG_RAW;
    if (data[0] & 0x10)
        flags |= FLAG_WRAP;
    if (data[0] & 0x20)
        flags |= FLAG_SCROLL;
    const bool copy_output = data[0] & 0x40;
    const bool region = data[0] & 0x80;
    const window_size ws = sizes[data[1] & 7];
    utf8_mode = data[1] & 0x08;
    const std::size_t chunk = std::size_t{data[2]} + 1;

    fixture_reset(ws.rows, ws.cols);
    timing.resolve_limit_ms = 0;  // names are not looked up: only dotted quads resolve
    install_strict_display();
    // No question may wait for a keyboard.
    def_flags |= FLAG_IMPORT | FLAG_INVITE | FLAG_RING;
    me->flags = def_flags;
    if (region)
        set_win_region(me, ws.rows / 2, ws.cols / 2);

    carol = connected_party("carol", 3);
    dave = connected_party("dave", 2);
    if (which == CASE_AUTOPORT)
        run_autoport(data + 3, size - 3);
    else if (which == CASE_SEALED)
        run_sealed(data + 3, size - 3, flags, data[1] & 0x10, chunk);
    else
        run_stream(data + 3, size - 3, which, flags, copy_output, chunk);
    check_windows(true);

    fixture_reset();
    utf8_mode = false;
    close(carol.far);
    close(dave.far);
    return 0;
}
