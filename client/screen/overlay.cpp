#include "client/screen/overlay.h"

namespace {

bool none()
{
    return false;
}

void nothing() {}

int no_box()
{
    return -1;
}

int no_answer(const char*, const std::function<bool()>&)
{
    return 0;
}

}  // namespace

overlay_record overlay_hooks = {none, nothing, nothing, no_box, none, no_answer, none, nothing, nothing};

bool overlay_active()
{
    return overlay_hooks.box_open() || overlay_hooks.command_running();
}
