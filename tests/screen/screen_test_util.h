// Helpers for the window tests: fill a window, compare the buffer with what
// the recording display shows.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

struct user_record;

// Writes text with addch_term; '\n' starts the next row at column 0 by a
// plain move (no newline_term), so fixtures stay independent of it.
void put_text(user_record* u, const std::string& text);

// Fills rows 0.. of the window with the given texts, cursor left at (y, x).
void fill_rows(user_record* u, const std::vector<std::string>& rows, int y, int x);

// Every buffer row of the window, trailing blanks cut.
std::vector<std::string> buffer_rows(const user_record* u);
// Every row of the drawn image, trailing blanks cut.
std::vector<std::string> image_rows(const user_record* u);

// The drawn image equals the buffer and the display's cursor is the
// record's cursor.
::testing::AssertionResult mirrors(const user_record* u);

// Number of addch calls recorded since the last clear_calls().
int drawn_cells();
