// What a window cell holds, and which bytes may be stored in one.
// Windows hold printable ASCII today; this is the one place to change that.
#pragma once

using cell_t = char;

constexpr cell_t BLANK_CELL = ' ';

inline bool is_printable(unsigned char c)
{
    return c >= 0x20 && c <= 0x7e;
}
