// Window sizes, regions, dumps of a window's text and raw drawing.
#pragma once

struct user_record;

int first_kept_row(user_record* user, int rows, int cols);
void resize_win(user_record* user, int rows, int cols);
void set_win_region(user_record* user, int rows, int cols);
void end_win_region(user_record* user);
void set_scroll_region(user_record* user, int top, int bottom);
void spew_term(user_record* user, int fd, int rows, int cols);
void raw_term(user_record* user, int row, int col, const char* text, int len);
void set_terminal_size(int fd, int rows, int cols);
void set_terminal_flags(int fd);
