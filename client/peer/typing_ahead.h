// Keys typed while a daemon transaction blocks: conversation text shows and
// goes out at once; from an Escape on, keys wait for the main loop.
#pragma once

// Serves the keyboard during daemon waits and hands held keys on when the
// main loop runs again.
void start_typing_ahead();
// Forgets the keys held back.
void reset_typing_ahead();

// Keys held back during a wait, followed by `n` new bytes at `data`, as one
// run to handle in order; returns `data` itself when nothing was held.
unsigned char* with_typed_ahead(unsigned char* data, int* n);
