// A command interpreter running in the local window (-s).
#pragma once

extern int running_process;
extern int exec_fd;
extern int exec_rows, exec_cols;

void execute();
void update_exec();
void kill_exec();
void winch_exec();
void exec_input(int fd);
void exec_size(int* rows, int* cols);
