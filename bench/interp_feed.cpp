// Feeds a text file through the party text interpreter into a peer's window
// on the real curses display, in the READ_BUF_SIZE pieces (4096 bytes) that
// read_user hands over, so that callgrind can count the instructions spent
// per text byte inside show_input. The terminal is a pseudo-terminal that
// this program drains itself.
//
//   bench_interp_feed FILE [BURST]
//
// With BURST, the pieces come as bursts of that many reads (as when a peer's
// text is queued in the socket): the screen is updated once per burst.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/memory.h"
#include "client/core/user.h"
#include "client/wiring/wiring.h"
#include "client/screen/interpreter.h"
#include "client/peer/peer_stream.h"
#include "client/screen/window.h"

static int terminal_master = -1;
static long long drawn;   // bytes the display wrote to the terminal

static void drain()
{
    std::fflush(stdout);
    char buf[65536];
    ssize_t n;
    while ((n = read(terminal_master, buf, sizeof buf)) > 0)
        drawn += n;
}

// `me` as the start-up would make it, without the password database or a
// host lookup.
static void make_me()
{
    me = static_cast<user_record*>(get_mem(sizeof(user_record)));
    std::memset(me, 0, sizeof *me);
    me->user_name = str_copy("bench");
    me->host_str = str_copy("localhost");
    me->tty_name = str_copy("");
    me->full_name = static_cast<char*>(get_mem(FULL_NAME_SIZE));
    std::strcpy(me->full_name, "bench@localhost");
    me->host_addr = htonl(INADDR_LOOPBACK);
    me->flags = def_flags;
    me->stream.param.version_major = 3;
    user_list = me;
}

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FILE [BURST]\n", argv[0]);
        return 2;
    }
    const std::size_t burst = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 1;
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> text;
    int c;
    while ((c = std::getc(f)) != EOF)
        text.push_back(static_cast<unsigned char>(c));
    std::fclose(f);

    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    int slave;
    if (openpty(&terminal_master, &slave, nullptr, nullptr, &ws) < 0) {
        std::perror("openpty");
        return 1;
    }
    fcntl(terminal_master, F_SETFL, O_NONBLOCK);
    dup2(slave, 0);
    dup2(slave, 1);
    setenv("TERM", "xterm", 0);

    wire_client();
    def_flags = FLAG_XWIN;
    init_fd();
    make_me();
    init_term();
    user_record* peer = new_user("peer", nullptr, nullptr);
    peer->stream.edit_rub = 0xFE;
    peer->stream.edit_kill = 0x15;
    peer->stream.edit_word = 0x17;
    peer->stream.param.version_major = 3;
    open_term(peer, peer->full_name);
    drain();
    long long before = drawn;

    std::size_t piece = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += READ_BUF_SIZE, ++piece) {
        std::size_t n = text.size() - pos;
        if (n > static_cast<std::size_t>(READ_BUF_SIZE))
            n = READ_BUF_SIZE;
        // As read_user does: each read held, the screen updated when a
        // burst ends.
        hold_flush_term(true);
        show_input(peer, text.data() + pos, static_cast<int>(n));
        hold_flush_term(false);
        if ((piece + 1) % burst == 0 || pos + n >= text.size())
            update_term();
        drain();
    }
    long long shown = drawn - before;
    end_term();
    std::fprintf(stderr, "text %zu drawn %lld\n", text.size(), shown);
    return 0;
}
