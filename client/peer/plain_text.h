// What a plain talk program can show of a terminal program's output: the
// text and talk's own edit characters, without escape and control
// sequences, one line feed per line end.
#pragma once

// Where the filter is between calls: a sequence may be cut anywhere, and
// so may CR LF.
enum class plain_text_mode : unsigned char {
    text,
    escape,         // after ESC
    intermediate,   // ESC, then bytes 0x20-0x2F (charset selections and the like)
    csi,            // ESC [
    string,         // ESC ] (OSC), ESC P (DCS), ESC X, ESC ^, ESC _: up to ST or BEL
    string_escape,  // ESC inside a string: ST if '\' follows
    single_shift,   // ESC N, ESC O: one more byte belongs to it
};

struct plain_text_state {
    plain_text_mode mode = plain_text_mode::text;
    bool after_cr = false;   // a carriage return waits for what follows it
};

// The edit characters the talk program was told, kept as they are.
struct plain_text_edits {
    unsigned char kill, word;
};

// Filters n bytes of in into out (room for n + 1 bytes); returns how many
// it wrote. Kept: printable bytes and everything from 0x80 (UTF-8), line
// feed, tab, backspace, DEL and the two edit characters. CR LF becomes one
// line feed; a carriage return before anything else becomes the kill
// character, which clears talk's line as the text that follows overwrites
// a terminal's (nothing when there is none). Dropped: escape sequences of
// every kind, BEL and the other control bytes.
int filter_plain_text(plain_text_state* state, plain_text_edits edits, const unsigned char* in,
                      int n, unsigned char* out);
