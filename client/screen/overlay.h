// What covers the conversation: the box of the menu engine and the command
// running in the local window. Their owners install the callbacks (see
// wire_client); the keyboard, the window redraw and the main loop's end
// test ask through them, never the owners directly. Each callback defaults
// to a no-op that reports nothing open.
#pragma once

#include <functional>

struct overlay_record {
    bool (*box_open)();         // a box (menu, prompt, message, question) is open
    void (*box_keys)();         // the box takes the keys at io_ptr/io_len
    void (*draw_box)();         // draws the open box again over the windows
    int (*open_main_box)();     // the Escape key: the main menu; 0 when it opened
    bool (*question_open)();    // the open box is a yes/no question
    // Asks a yes/no question in a box: 'y', 'n', or 0 once still_open says no.
    int (*ask)(const char* question, const std::function<bool()>& still_open);
    bool (*command_running)();  // a command runs in the local window
    void (*command_keys)();     // the command takes the keys at io_ptr/io_len
    void (*command_resized)();  // the command's window or region changed size
};

extern overlay_record overlay_hooks;

// A box is open or a command runs.
bool overlay_active();
