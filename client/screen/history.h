// Scroll-back: each window keeps the lines that leave it (at its top, when
// a wrapping window writes over its oldest row, or when the window
// shrinks), gives them back when the window grows, and can show them in
// place of the live text until a key or new text returns to the live view.
// Only the local display changes; nothing here reaches a peer.
#pragma once

#include <cstddef>

#include "client/screen/cell.h"

struct user_record;

constexpr int HISTORY_LINES = 1000;   // lines kept per window, oldest dropped

// --- fed by the window operations -------------------------------------
// A row leaves the window at its top: its first `cols` cells are kept.
void history_save_row(user_record* user, const cell_t* row, int cols);
// A new line in a wrapping window clears rows `next` (the row kept blank
// after the newest line) and `after` (the oldest line). Blank rows are kept
// only once the window has wrapped since it was laid out: before that they
// are rows never written.
void history_save_overwritten(user_record* user, int next, int after);
// Resize: the buffer rows older than `start` (from the row after the cursor
// row up to start, cyclically) are about to be dropped.
void history_save_dropped(user_record* user, int start);
// Resize: the new buffer `lines` (rows x cols) holds `kept` rows at its top;
// moves them down and fills the rows above from the newest kept lines.
// Returns how many rows it filled.
int history_restore(user_record* user, cell_t** lines, int kept, int rows, int cols);
// The window is redrawn from its buffer: the history view is gone.
void history_view_lost(user_record* user);
// Text for the window arrives: back to the live view; it wrote last.
void history_text_arrives(user_record* user);
// The window closes.
void history_free(user_record* user);
// No window chosen for the page keys, none written to last (a fresh start).
void reset_history();

// --- keys --------------------------------------------------------------
// Pages a window back (pages > 0) or forward (pages < 0), by its rows less
// one: the window already scrolled back, else the chosen one, else the one
// whose text came last, else the local window.
void history_page(int pages);
// Makes the user's window the target of the next page keys (until the
// view returns to live); any window scrolled back returns to live first.
void history_choose(user_record* user);
// Every window back to its live view.
void history_live_all();

// --- state ---------------------------------------------------------------
int history_count(const user_record* user);
int history_back(const user_record* user);   // 0: live view
// Text for the title row while the window shows its history; null if live.
const char* history_marker(const user_record* user);
// Bytes the window's history takes (its lines and their bookkeeping).
std::size_t history_bytes(const user_record* user);
