// A command interpreter running in the local window (-s).
#pragma once

#include <sys/types.h>

extern int running_process;
extern int exec_fd;
extern int exec_rows, exec_cols;
extern pid_t exec_pid;                 // the interpreter (and its process group); 0 = none

void execute();
// Queues the keys at io_ptr/io_len for the command and writes what its
// terminal takes; the rest is written as it takes more. While many wait,
// the keyboard is not read.
void update_exec();
void kill_exec();
void winch_exec();
// True while a command runs (running_process set).
bool command_running();
// Reads the command's output into the conversation; stops reading while
// the peers' queues are full.
void exec_input(int fd);
// Reads the command's output again (the peers' queues have drained).
void resume_command_output();
void exec_size(int* rows, int* cols);

// The program started as the interpreter: COMSPEC, else $SHELL, else /bin/sh.
const char* exec_program();

// Hangs up and reaps an interpreter still running when the client exits.
// Called by bail; draws nothing.
void end_exec_at_exit();
// No interpreter running (its descriptors and process are left alone).
void reset_command_runner();
