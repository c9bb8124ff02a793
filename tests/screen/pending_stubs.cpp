// Stand-ins for the menu engine until it is linked; weak, so the real
// definitions win as soon as they exist.
#include "client/menus/menu_engine.h"

__attribute__((weak)) menu_item* menu_ptr = nullptr;
__attribute__((weak)) void update_menu() {}
