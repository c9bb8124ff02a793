// Keys that a terminal sends as escape sequences: CSI (ESC '[' ...) and SS3
// (ESC 'O' x), for arrows, Home/End, Insert/Delete, PageUp/PageDown and the
// function keys, as xterm, screen, tmux, the Linux console, the VT100 and
// rxvt send them.
#pragma once

enum class term_key {
    other,   // a well-formed sequence of no key named here
    up, down, right, left,
    home, end, insert, del,
    page_up, page_down,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
};

enum : int {
    KEY_SEQ_NONE = 0,         // p does not start a key sequence
    KEY_SEQ_INCOMPLETE = -1,  // the data ends inside one
};

// Length of the key sequence at p (p[0] is ESC) within n bytes, with the key
// in *key; or KEY_SEQ_NONE, or KEY_SEQ_INCOMPLETE.
int key_sequence(const unsigned char* p, int n, term_key* key);

// Function key number 1..12, or 0 for any other key.
int function_key_number(term_key key);
