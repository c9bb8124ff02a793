// Window sizes, regions, dumps of a window's text and raw drawing.
#pragma once

#include <cstddef>

struct user_record;

// What the peers hear of the windows' sizes and the local region (the peer
// layer's, see wire_client); no-ops by default.
struct window_notice_table {
    void (*resized)(user_record* user);   // a window's size changed
    void (*region_set)();                 // the local region was set or changed
    void (*region_ended)();               // the local region ended
};
extern window_notice_table window_notices;

// How spew_term reaches a peer's stream: through the peer's queue (see
// wire_client). By default no descriptor is a peer's and dumps are written
// directly.
struct stream_writer_table {
    user_record* (*owner)(int fd);   // the peer whose stream fd is, or null
    int (*write)(user_record* peer, const void* data, std::size_t n);
};
extern stream_writer_table stream_writer;

int first_kept_row(user_record* user, int rows, int cols);
void resize_win(user_record* user, int rows, int cols);
void set_win_region(user_record* user, int rows, int cols);
void end_win_region(user_record* user);
void set_scroll_region(user_record* user, int top, int bottom);
void spew_term(user_record* user, int fd, int rows, int cols);
void raw_term(user_record* user, int row, int col, const char* text, int len);
void set_terminal_size(int fd, int rows, int cols);
void set_terminal_flags(int fd);
