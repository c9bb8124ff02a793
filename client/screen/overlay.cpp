/*
 * Default overlay callbacks that report nothing open and do nothing until the owners install their
 * own; overlay_active joins the box and command tests.
 */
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

void no_answer(const char*, std::function<bool()>, answer_callback answered)
{
    // Answers 0 at once, as a question that closed by itself.
    answered(0);
}

}  // namespace

overlay_record overlay_hooks = {
    .box_open = none,
    .box_keys = nothing,
    .draw_box = nothing,
    .open_main_box = no_box,
    .question_open = none,
    .box_gives_way = none,
    .ask = no_answer,
    .command_running = none,
    .command_keys = nothing,
    .command_resized = nothing,
};

bool overlay_active()
{
    return overlay_hooks.box_open() || overlay_hooks.command_running();
}
