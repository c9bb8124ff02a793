// While a command runs in the local window, the window's title row says
// where the keys go.
#pragma once

// The text of that title for the program started.
void exec_notice_text(char* out, int size, const char* program);
void show_exec_notice(const char* program);
// Gives the local window its own title back.
void end_exec_notice();
// Forgets the title a notice replaced.
void reset_exec_notice();
