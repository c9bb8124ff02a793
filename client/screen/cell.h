// What a window cell holds, and which characters may be stored in one.
//
// A cell holds one character as a code point. A double-width character
// takes two cells: its code point, then WIDE_TAIL. A character carrying
// zero-width combining marks is stored as a cluster number (CLUSTER_BASE
// and up) that names the base and its marks in a shared table.
//
// Outside a UTF-8 locale only printable ASCII is ever stored, exactly as
// one byte one cell.
//
// The bits above GLYPH_MASK name the cell's style (colours, bold,
// underline, reverse) in a second shared table; 0 is the plain style, so
// a plain cell is its character alone. A right half (WIDE_TAIL) is always
// plain: the style lives on the left half.
#pragma once

#include <cstdint>
#include <string>

using cell_t = std::uint32_t;

constexpr cell_t BLANK_CELL = ' ';
constexpr cell_t WIDE_TAIL = 0x110000;      // right half of a wide character
constexpr cell_t CLUSTER_BASE = 0x120000;   // first cluster number

constexpr int STYLE_SHIFT = 21;
constexpr cell_t GLYPH_MASK = (cell_t{1} << STYLE_SHIFT) - 1;

inline cell_t glyph_of(cell_t c)
{
    return c & GLYPH_MASK;
}

inline cell_t style_bits_of(cell_t c)
{
    return c & ~GLYPH_MASK;
}

// What a style draws. Colours: 0 the terminal's default, 1 + n colour n
// of the 256 (0-7 the basic ones, 8-15 their bright forms).
enum : std::uint8_t {
    STYLE_BOLD = 1,
    STYLE_UNDERLINE = 2,
    STYLE_REVERSE = 4,
};

struct cell_style {
    std::uint16_t fg = 0, bg = 0;
    std::uint8_t attrs = 0;
    bool operator==(const cell_style&) const = default;
};

// The style bits of a cell drawn in `s` (0 for the plain style). The table
// holds STYLE_MAX styles; a new one past that is drawn plain.
constexpr int STYLE_MAX = 1023;   // keeps every cell value a positive int
cell_t style_bits(const cell_style& s);
cell_style style_of(cell_t c);

// Most zero-width marks kept on one character (curses keeps five code
// points per cell).
constexpr int MAX_MARKS = 4;

// True when the locale's codeset is UTF-8: windows then hold characters.
extern bool utf8_mode;

// Sets the locale from the environment and decides utf8_mode from its
// codeset. Called once at start.
void init_charset();
// Forgets every cluster number (no window may hold one); utf8_mode stays
// what the locale made it.
void reset_charset();

// Printable ASCII: the test for single bytes (keys, menu text, messages).
inline bool is_printable(unsigned char c)
{
    return c >= 0x20 && c <= 0x7e;
}

// The marks and overrides of bidirectional text (U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069): never shown, so that a party cannot
// reorder how the rest of a line looks on a terminal that honours them.
bool is_direction_control(char32_t cp);

// Columns a code point takes: 1 or 2, 0 for a zero-width mark that joins
// the character before it, -1 for one that is never shown (controls, C1,
// direction controls, surrogates, unassigned, and everything above ASCII
// outside utf8_mode).
int wide_char_width(char32_t cp);

inline int char_width(char32_t cp)
{
    if (cp < 0x80)
        return is_printable(static_cast<unsigned char>(cp)) ? 1 : -1;
    return wide_char_width(cp);
}

// Columns a stored cell value takes (a cluster counts as its base); -1 for
// WIDE_TAIL and for anything that may not be stored.
int wide_cell_width(cell_t c);

inline int cell_width(cell_t c)
{
    c = glyph_of(c);
    if (c < 0x80)
        return is_printable(static_cast<unsigned char>(c)) ? 1 : -1;
    return wide_cell_width(c);
}

// The cell for `c` (its style kept) with the zero-width mark added; `c` unchanged when the
// character already has MAX_MARKS marks or the cluster table is full.
cell_t add_mark(cell_t c, char32_t mark);

// Code points of a cell (its style aside), base first; returns how many (0 for WIDE_TAIL).
int cell_chars(cell_t c, char32_t* out, int max);

// UTF-8 bytes of a cell (nothing for WIDE_TAIL); returns how many, at most
// 4 * (MAX_MARKS + 1).
constexpr int CELL_UTF8_MAX = 4 * (MAX_MARKS + 1);
int cell_utf8(cell_t c, char* out);

// Appends the first len cells of a row as UTF-8; a wide character whose
// right half lies beyond len is left out.
void append_cells_utf8(std::string& out, const cell_t* line, int len);

// Incremental UTF-8 decoding, one byte at a time, with the state in the
// caller's record so that a character may be split across reads.
struct utf8_decoder {
    std::uint32_t code;   // bits gathered so far
    std::uint8_t left;    // continuation bytes still expected
    std::uint8_t size;    // length of the sequence being read
};

enum : int {
    UTF8_MORE = -1,      // byte taken, the character is not complete
    UTF8_INVALID = -2,   // byte taken, the sequence was malformed
    UTF8_NOT_TAKEN = -3, // byte not part of a sequence: a partial one was
                         // dropped, and the byte stands on its own
};

// Feeds one byte of 0x80 and up (or any byte while a sequence is open).
// Returns the finished code point, or one of the values above.
int utf8_feed(utf8_decoder* d, unsigned char b);
