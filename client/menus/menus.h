// The menus' contents: main menu, options, user picking, user list, output
// to file and the error box.
#pragma once

struct menu_item;
struct user_record;

extern user_record* output_target;

int show_main_menu();
int show_option_menu();
int show_user_menu(const char* title, void (*action)(user_record* user));
int show_user_list();
int show_error_menu(const char* text, const char* sys_text);
// True for the error box's table.
bool is_error_box(const menu_item* menu);
void update_user_menu();

// Called inside kill_menu: forgets the errors shown so far.
void clear_error_menu();
// No errors kept and no user named for output (a fresh start).
void reset_menus();

void output_user(user_record* user);
void output_file_text(const char* name);
