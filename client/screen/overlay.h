// What covers the conversation: the box of the menu engine and the command
// running in the local window. Their owners install the callbacks (see
// wire_client); the keyboard, the window redraw and the main loop's end
// test ask through them, never the owners directly. Each callback defaults
// to a no-op that reports nothing open.
#pragma once

#include <functional>

// A question's answer: 'y' or 'n' as the user typed it, or 0 when the
// question closed by itself because it no longer mattered.
using answer_callback = std::function<void(int answer)>;

struct overlay_record {
    bool (*box_open)();         // a box (menu, prompt, message, question) is open
    void (*box_keys)();         // the box takes the keys at io_ptr/io_len
    void (*draw_box)();         // draws the open box again over the windows
    int (*open_main_box)();     // the Escape key: the main menu; 0 when it opened
    bool (*question_open)();    // a yes/no question is open (maybe under another box)
    bool (*box_gives_way)();    // the open box steps aside for a question (the error box)
    // Opens a yes/no question and returns at once; `answered` runs once,
    // with 0 as soon as `still_open` says no.
    void (*ask)(const char* question, std::function<bool()> still_open, answer_callback answered);
    bool (*command_running)();  // a command runs in the local window
    void (*command_keys)();     // the command takes the keys at io_ptr/io_len
    void (*command_resized)();  // the command's window or region changed size
};

extern overlay_record overlay_hooks;

// A box is open or a command runs.
bool overlay_active();
