// Whether the terminal named by TERM can show the split screen at all.
#pragma once

// Null when the terminal can put the cursor anywhere on the screen;
// otherwise the reason it cannot, for the user.
const char* terminal_unfit();
