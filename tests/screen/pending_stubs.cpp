// Stand-ins for calls into modules that are not linked yet; weak, so the
// real definitions win as soon as they exist.
#include "client/core/user.h"
#include "client/menus/menu_engine.h"

__attribute__((weak)) menu_item* menu_ptr = nullptr;
__attribute__((weak)) void update_menu() {}
__attribute__((weak)) void send_winch(user_record*) {}
__attribute__((weak)) void send_region() {}
__attribute__((weak)) void send_end_region() {}
