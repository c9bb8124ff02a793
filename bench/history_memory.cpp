// Memory a window's scroll-back takes when full: a window of 23 x 80 is fed
// lines until its history holds its 1,000 lines; the heap in use is read
// before and after (glibc mallinfo2), beside the module's own count. Lines
// in colours (each word in its own, as ls --color or a compiler's
// diagnostics) are kept with their attributes.
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/core/memory.h"
#include "client/core/user.h"
#include "client/screen/interpreter.h"
#include "client/screen/history.h"
#include "client/screen/region.h"

static void measure(const char* what, int line_len, bool coloured = false)
{
    auto* u = static_cast<user_record*>(get_mem(sizeof(user_record)));
    std::memset(u, 0, sizeof *u);
    u->flags = FLAG_SCROLL;
    u->stream.edit_rub = 0xFE;
    resize_win(u, 23, 80);
    std::string line;
    if (!coloured)
        line.assign(line_len, 'x');
    for (int i = 0, shown = 0; coloured && shown < line_len; ++i) {
        line += "\x1b[" + std::to_string(31 + i % 7) + (i % 3 ? "m" : ";1m");
        for (int k = 0; k < 6 && shown < line_len; ++k, ++shown)
            line += k < 5 ? 'x' : ' ';
    }
    if (coloured)
        line += "\x1b[m";
    line += '\n';
    std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < HISTORY_LINES + 100; ++i)
        show_input(u, reinterpret_cast<const unsigned char*>(line.data()),
                   static_cast<int>(line.size()));
    std::size_t after = mallinfo2().uordblks;
    std::printf("%s: %d lines kept, heap +%zu bytes (%.0f per line), module count %zu bytes\n",
                what, history_count(u), after - before,
                double(after - before) / history_count(u), history_bytes(u));
}

int main()
{
    measure("80-column lines", 79);
    measure("20-column lines", 20);
    measure("80-column lines in colours", 79, true);
    return 0;
}
