/*
 * Builds client state for tests without the password database or network: it wires the client,
 * resets every module, installs a recording display sized rows x cols, and makes `me` by hand.
 * fixture_peer adds peers through new_user, and their windows open through the same display.
 * run_loop_until drives main_loop_pass with some hooks swapped out and a 5 ms tick, so conditions
 * met by another thread are noticed soon. The hooks are restored afterwards.
 */
#include "support/client_fixture.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "client/core/dispatch.h"
#include "client/core/ending.h"
#include "client/core/error.h"
#include "client/core/memory.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/wiring/wiring.h"
#include "client/daemon_client/connector.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/daemon_client/first_exchange.h"
#include "client/daemon_client/resolver.h"
#include "client/daemon_client/stream.h"
#include "client/menus/command_runner.h"
#include "client/menus/exec_notice.h"
#include "client/menus/menu_engine.h"
#include "client/menus/menus.h"
#include "client/menus/murmorc.h"
#include "client/peer/call_status.h"
#include "client/peer/callee_check.h"
#include "client/peer/call_steps.h"
#include "client/peer/identity.h"
#include "client/peer/invite.h"
#include "client/peer/keyboard.h"
#include "client/peer/peer_queue.h"
#include "client/peer/peer_requests.h"
#include "client/peer/questions.h"
#include "client/screen/cell.h"
#include "client/screen/history.h"
#include "client/screen/window.h"
#include "common/version.h"
#include "support/recording_display.h"

void reset_client()
{
    // The records first, while every module they touch is still whole.
    reset_user();
    reset_menus();
    reset_menu_engine();
    reset_command_runner();
    reset_exec_notice();
    reset_murmorc();
    reset_call_status();
    reset_callee_check();
    reset_exchanges();
    reset_invite();
    reset_identity();
    reset_keyboard();
    reset_peer_queue();
    reset_peer_requests();
    reset_questions();
    reset_daemon_talk();
    reset_autoport();
    reset_connector();
    reset_resolver();
    reset_history();
    reset_charset();
    reset_fd();
    reset_error();
    reset_ending();
    reset_timing();
}

user_record* fixture_reset(int rows, int cols)
{
    wire_client();
    reset_client();
    timing.error_pause_seconds = 0;
    // User ids are seeded from the pid: pid 100 starts at 102400, `me` takes that id, and each
    // later record takes the next.
    next_user_id = static_cast<std::uint32_t>(getpid()) * 1024;
    auto& rec = install_recording_display();
    rec.rows = rows;
    rec.cols = cols;

    me = static_cast<user_record*>(get_mem(sizeof(user_record)));
    // Zeroing the record first means every field not set below starts as zero or null.
    std::memset(me, 0, sizeof *me);
    me->user_name = str_copy("me");
    me->host_str = str_copy("hosta");
    me->tty_name = str_copy("");
    me->full_name = static_cast<char*>(get_mem(FULL_NAME_SIZE));
    std::strcpy(me->full_name, "me@hosta");
    me->host_addr = htonl(INADDR_LOOPBACK);
    me->user_id = next_user_id++;
    me->flags = def_flags;
    // These are the same edit characters that fixture_peer gives peers.
    me->stream.edit_rub = 0xFE;
    me->stream.edit_kill = 0x15;
    me->stream.edit_word = 0x17;
    me->term_erase = 0x7F;
    me->stream.param.protocol = PROTO_CURRENT;
    me->stream.param.version_major = VERSION_MAJOR;
    me->stream.param.version_minor = VERSION_MINOR;
    me->stream.param.pid = static_cast<std::uint32_t>(getpid());
    user_list = me;
    char title[64];
    std::snprintf(title, sizeof title, "Murmo version %d.%d (%d)", VERSION_MAJOR, VERSION_MINOR,
                  VERSION_PATCH);
    open_term(me, title);
    // The calls made while opening me's window are cleared, so tests start from an empty record.
    rec.clear_calls();
    return me;
}

user_record* fixture_peer(const char* name, int version_major)
{
    user_record* u = new_user(name, nullptr, nullptr);
    u->stream.edit_rub = 0xFE;
    u->stream.edit_kill = 0x15;
    u->stream.edit_word = 0x17;
    u->stream.param.version_major = static_cast<std::uint16_t>(version_major);
    open_term(u, u->full_name);
    return u;
}

namespace {

bool looping;

// While run_loop_until runs, the loop wakes every few milliseconds, so that
// a condition met by another thread (a fake daemon) is seen at once.
long tick_due()
{
    // While looping, the timer is due every 5 ms. Outside run_loop_until this returns -1.
    return looping ? 5 : -1;
}

void tick() {}

}  // namespace

bool run_loop_until(const std::function<bool()>& done, long limit_ms)
{
    add_timer(tick_due, tick);
    looping = true;
    // The program must not end, nor house cleaning send requests of its
    // own; the tests ask the waiting questions themselves.
    const loop_hook_table saved = loop_hooks;
    loop_hooks.overlay_open = [] { return true; };
    loop_hooks.house_clean = [] {};
    loop_hooks.serve_questions = [] {};
    const long end = monotonic_ms() + limit_ms;
    while (!done() && monotonic_ms() < end)
        main_loop_pass();
    looping = false;
    loop_hooks = saved;
    // done() is asked once more, so a condition met on the last pass still counts, even when the
    // deadline has passed too.
    return done();
}
