/*
 * Helpers for the menu tests. They reset the client fixture and its clocks, and hand keys to
 * update_menu through the pending-input globals io_ptr and io_len. They read back the recorded
 * image and cursor of the local window me, and route stderr into a pipe. Each begin_capture must
 * be paired with end_capture, which restores the descriptor it returned.
 */
#include "menus/menu_test_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include "client/core/dispatch.h"
#include "client/core/user.h"
#include "client/menus/menu_engine.h"
#include "client/menus/menus.h"
#include "client/peer/keyboard.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"
#include "support/sockets.h"

void menu_test_reset(int rows, int cols)
{
    fixture_reset(rows, cols);
    last_clean = now = std::time(nullptr);
}

int feed_keys(const std::string& keys)
{
    // Static, so the pointer left in io_ptr still refers to live memory after return.
    static std::string buf;
    buf = keys;
    io_ptr = reinterpret_cast<unsigned char*>(buf.data());
    io_len = static_cast<int>(buf.size());
    update_menu();
    int left = io_len;
    // Cleared so no later call sees these keys as still pending.
    io_len = 0;
    return left;
}

std::string screen_row(int row)
{
    auto& w = recorder().windows[me];
    if (row < 0 || row >= static_cast<int>(w.image.size()))
        return "";
    return w.image[row];
}

std::string screen_cut(int row, int col, int len)
{
    std::string s = screen_row(row);
    if (col >= static_cast<int>(s.size()))
        return "";
    return s.substr(col, len);
}

int cursor_row()
{
    return recorder().windows[me].cur_y;
}

int cursor_col()
{
    return recorder().windows[me].cur_x;
}

int begin_capture(int* pipe_r)
{
    int p[2];
    if (pipe(p) != 0)
        return -1;
    // Non-blocking, so a read of the pipe returns at once when it is empty.
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    int saved = dup(STDERR_FILENO);
    dup2(p[1], STDERR_FILENO);
    close(p[1]);
    *pipe_r = p[0];
    return saved;
}

std::string end_capture(int saved, int pipe_r)
{
    // This drops the pipe's write end from stderr, so the read below sees what was written up to
    // here.
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string out = read_all(pipe_r);
    close(pipe_r);
    return out;
}
