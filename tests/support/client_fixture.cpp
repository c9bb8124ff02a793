#include "support/client_fixture.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/memory.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/peer/peer_requests.h"
#include "client/menus/menu_engine.h"
#include "client/screen/window.h"
#include "support/recording_display.h"

namespace {

void free_all_users()
{
    for (user_record* u = user_list; u;) {
        user_record* next = u->user_next;
        if (u != me)
            free_user(u);
        u = next;
    }
    if (me) {
        close_term(me);
        free(me->full_name);
        free(me->user_name);
        free(me->host_str);
        free(me->tty_name);
        free(me->pkt_buf);
        free(me);
    }
    me = nullptr;
    user_list = connect_list = wait_list = nullptr;
    std::memset(fd_to_user, 0, sizeof fd_to_user);
    std::memset(key_to_user, 0, sizeof key_to_user);
}

}  // namespace

user_record* fixture_reset(int rows, int cols)
{
    menu_ptr = nullptr;
    free_all_users();
    init_fd();
    timing.error_pause_seconds = 0;
    def_flags = FLAG_XWIN;
    next_key = 'a';
    next_user_id = static_cast<std::uint32_t>(getpid()) * 1024;
    reset_peer_requests();
    auto& rec = install_recording_display();
    rec.rows = rows;
    rec.cols = cols;

    me = static_cast<user_record*>(get_mem(sizeof(user_record)));
    std::memset(me, 0, sizeof *me);
    me->user_name = str_copy("me");
    me->host_str = str_copy("hosta");
    me->tty_name = str_copy("");
    me->full_name = static_cast<char*>(get_mem(FULL_NAME_SIZE));
    std::strcpy(me->full_name, "me@hosta");
    me->host_addr = htonl(INADDR_LOOPBACK);
    me->user_id = next_user_id++;
    me->flags = def_flags;
    me->edit_rub = 0xFE;
    me->edit_kill = 0x15;
    me->edit_word = 0x17;
    me->term_erase = 0x7F;
    me->param.protocol = 27;
    me->param.version_major = 3;
    me->param.pid = static_cast<std::uint32_t>(getpid());
    user_list = me;
    open_term(me, "Murmo version 3.0 (2)");
    rec.clear_calls();
    return me;
}

user_record* fixture_peer(const char* name, int version_major)
{
    user_record* u = new_user(name, nullptr, nullptr);
    u->edit_rub = 0xFE;
    u->edit_kill = 0x15;
    u->edit_word = 0x17;
    u->param.version_major = static_cast<std::uint16_t>(version_major);
    open_term(u, u->full_name);
    return u;
}
