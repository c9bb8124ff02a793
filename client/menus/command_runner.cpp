// Placeholder until the command runner is built: no interpreter can run yet.
#include "client/menus/command_runner.h"

#include <cerrno>

#include "client/core/error.h"
#include "client/core/user.h"
#include "client/peer/keyboard.h"
#include "client/screen/window.h"

int running_process = 0;
int exec_fd = -1;
int exec_rows = 0, exec_cols = 0;

void execute()
{
    msg_term(me, "cannot get pseudo terminal");
}

void update_exec()
{
    io_len = 0;
}

void kill_exec() {}

void winch_exec() {}

void exec_input(int) {}

void exec_size(int* rows, int* cols)
{
    *rows = me->win_rows;
    *cols = me->win_cols;
}
