// A display back end for tests: records every display call and keeps a
// screen image per window, so tests can check both what the window buffer
// holds and exactly what reached the display.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct user_record;

// The image holds one byte per column: the character itself for ASCII; for
// any other character WIDE_GLYPH, its cell value in `glyphs` at the same
// place, and GLYPH_TAIL in the next column when it is double width.
constexpr char WIDE_GLYPH = '\x01';
constexpr char GLYPH_TAIL = '\x02';
constexpr char BAD_GLYPH = '?';   // a wide character drawn without room

struct recorded_window {
    std::vector<std::string> image;   // rows of the drawn screen image
    std::vector<std::vector<int>> glyphs;
    std::vector<std::vector<std::uint32_t>> styles;   // style bits drawn per column
    int cur_y = 0, cur_x = 0;
    std::string title;
    std::string mark;   // the history marker of the title row; empty: live
    bool open = false;
    bool cursor_shown = true;
};

struct recording_display {
    std::vector<std::string> calls;   // "open(title)", "addch(a)", "move(3,4)", ...
                                      // (addch of other characters: UTF-8)
    std::map<const user_record*, recorded_window> windows;
    int rows = 24, cols = 80;         // size given to windows on open
    bool refuse_open = false;         // open returns non-zero (no room)

    // Text of row `row` of the user's drawn image in UTF-8, trailing blanks
    // cut.
    std::string row_text(const user_record* user, int row) const;
    // Style bits (cell.h) last drawn at (row, col); 0 when plain or cleared.
    std::uint32_t style_at(const user_record* user, int row, int col) const;
    // Number of recorded calls whose text starts with `prefix`.
    int count(const std::string& prefix) const;
    void clear_calls() { calls.clear(); }
};

// Installs the recording display in display_ops (display kind DISPLAY_TEST)
// and returns it; each call starts a fresh recorder.
recording_display& install_recording_display();
recording_display& recorder();

// Text of a buffer row of the user's window in UTF-8, trailing blanks cut.
std::string buffer_row(const user_record* user, int row);
