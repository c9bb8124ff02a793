// One page that shows every upward call of the client: each line installs
// one hook of a lower layer with the function of a higher one that serves it.
// The libraries link in layer order, so a call up anywhere else does not link.
#include "client/wiring/wiring.h"

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/startup.h"
#include "client/core/user.h"
#include "client/daemon_client/first_exchange.h"
#include "client/daemon_client/stream.h"
#include "client/menus/command_runner.h"
#include "client/menus/menu_engine.h"
#include "client/menus/menus.h"
#include "client/peer/auto_caller.h"
#include "client/peer/invite.h"
#include "client/peer/keyboard.h"
#include "client/peer/peer_queue.h"
#include "client/peer/peer_stream.h"
#include "client/peer/questions.h"
#include "client/screen/curses_display.h"
#include "client/screen/overlay.h"
#include "client/screen/region.h"
#include "client/screen/window.h"

void wire_client()
{
    // core: records, errors, exit, signals and the loops' house-keeping
    user_hooks.host_address = user_host_addr;
    user_hooks.close_window = close_term;
    user_hooks.free_queue = free_peer_queue;
    user_hooks.end_exchange = end_exchange;
    user_hooks.message = msg_term;
    error_hooks.display = what_term;
    error_hooks.show_box = show_error_menu;
    error_hooks.draw_box = draw_open_box;
    exit_steps.end_display = end_term;
    exit_steps.end_command = end_exec_at_exit;
    exit_steps.end_auto = kill_auto;
    terminal_resized = follow_terminal_size;
    loop_hooks.overlay_open = overlay_active;
    loop_hooks.questions_waiting = questions_waiting;
    loop_hooks.questions_due = deferred_questions_pending;
    loop_hooks.serve_questions = serve_deferred_questions;
    loop_hooks.drop_stalled = drop_stalled_peers;
    loop_hooks.house_clean = house_clean;
    loop_hooks.refresh_user_menu = update_user_menu;

    // screen: the keyboard, what covers the windows, what peers hear
    keyboard_sink = my_input;
    overlay_hooks.box_open = box_open;
    overlay_hooks.box_keys = update_menu;
    overlay_hooks.draw_box = draw_open_box;
    overlay_hooks.open_main_box = show_main_menu;
    overlay_hooks.question_open = question_open;
    overlay_hooks.box_gives_way = box_gives_way;
    overlay_hooks.ask = ask_yes_no;
    overlay_hooks.command_running = command_running;
    overlay_hooks.command_keys = update_exec;
    overlay_hooks.command_resized = winch_exec;
    window_notices.resized = send_winch;
    window_notices.region_set = send_region;
    window_notices.region_ended = send_end_region;
    stream_writer.owner = stream_owner;
    stream_writer.write = peer_write;

    // peer: the peers' queues have room again for the command's output
    queues_drained = resume_command_output;

    // daemon_client: the auto-invite port's callers
    auto_caller = answer_auto_caller;
}
