// Feeds byte streams to the text interpreter on the window of a command
// (raw, scrolling, VT100 line wrap, UTF-8) and prints each screen as one
// JSON line, characters and attributes, for comparison with a reference
// terminal model (tests/screen/test_vt_differential.py).
//
// Input: cases one after another, each a line "ROWS COLS LENGTH" and then
// LENGTH bytes. Output per case:
//   {"cells": [[[text, fg, bg, attrs], ...], ...], "cursor": [y, x],
//    "cursor_shown": true}
// text is the cell's UTF-8 ("" for the right half of a wide character), fg
// and bg the colour index (-1 the default), attrs the STYLE_* bits.
#include <cstdio>
#include <string>
#include <vector>

#include "client/core/user.h"
#include "client/screen/cell.h"
#include "client/screen/interpreter.h"
#include "client/screen/region.h"
#include "client/screen/window.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"
#include "support/utf8_locale.h"

namespace {

void put_json_string(std::string& out, const std::string& s)
{
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

std::string dump(const user_record* u)
{
    std::string out = "{\"cells\": [";
    for (int r = 0; r < u->window.rows; ++r) {
        out += r ? ", [" : "[";
        for (int c = 0; c < u->window.cols; ++c) {
            cell_t cell = u->window.lines[r][c];
            char text[CELL_UTF8_MAX];
            int n = cell_utf8(cell, text);
            cell_style s = style_of(cell);
            out += c ? ", [" : "[";
            put_json_string(out, std::string(text, n));
            out += ", " + std::to_string(s.fg - 1) + ", " + std::to_string(s.bg - 1) + ", " +
                   std::to_string(s.attrs) + "]";
        }
        out += "]";
    }
    out += "], \"cursor\": [" + std::to_string(u->window.y) + ", " + std::to_string(u->window.x) + "]";
    bool shown = recorder().windows[u].cursor_shown;
    out += std::string(", \"cursor_shown\": ") + (shown ? "true" : "false") + "}\n";
    return out;
}

std::string run_case(int rows, int cols, const std::string& bytes)
{
    fixture_reset(rows + 1, cols);
    user_record* u = fixture_peer("bob", 0);
    resize_win(u, rows, cols);
    u->flags = FLAG_RAW | FLAG_SCROLL;
    std::string text = "\x1b[?7h" + bytes;
    show_input(u, reinterpret_cast<const unsigned char*>(text.data()),
               static_cast<int>(text.size()));
    return dump(u);
}

}  // namespace

int main()
{
    enter_utf8_locale();
    int rows, cols;
    long length;
    while (std::scanf("%d %d %ld", &rows, &cols, &length) == 3) {
        if (std::getchar() != '\n' || rows < 1 || cols < 1 || length < 0)
            return 2;
        std::string bytes(static_cast<std::size_t>(length), '\0');
        if (length > 0 && std::fread(bytes.data(), 1, bytes.size(), stdin) != bytes.size())
            return 2;
        std::string out = run_case(rows, cols, bytes);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
