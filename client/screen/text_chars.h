// Characters of a string for the screen (titles, menu lines, messages):
// decoded from UTF-8 under a UTF-8 locale, and with every character that
// the locale cannot show replaced by one '?'.
#pragma once

#include <string>

// The next character of the NUL-terminated string at *p, moving *p past
// it; 0 at the end. Controls come back as they are; a character that
// cannot be shown (outside a UTF-8 locale, anything above ASCII; in one,
// a malformed sequence or a character without a width) comes back as '?'.
char32_t next_text_char(const char** p);

// Columns the character takes on screen: 1 or 2, 0 for a joining mark,
// -1 for a control.
int text_char_width(char32_t c);

// Columns of a string as drawn (controls take none).
int text_columns(const char* s);

// UTF-8 bytes of the character (nothing for 0); returns how many.
int text_char_utf8(char32_t c, char* out);

// The characters of s that fit in `width` columns (stopping at a control),
// then blanks up to exactly `width` columns.
std::string fit_columns(const char* s, int width);
