// The output file of a party: a transcript of the party's window. A line
// is written as it stands when it is finished (a new line) or when the
// cursor leaves it after the party changed it; a line the margin broke
// stays one line in the file; erases, word erases and
// kills are applied by then, and escape sequences never reach the file as
// bytes. Characters are written in UTF-8.
#pragma once

struct user_record;

// Opens `name` for a transcript: created with mode 0600, never through a
// link; an existing file is emptied only when it is a regular file owned by
// the user. Returns the descriptor, or -1 with errno set and, when no system
// call failed, *reason naming why the file was refused.
int transcript_open(const char* name, const char** reason);

// Starts the transcript of the user's window on fd (which becomes out_fd):
// the finished lines the window shows are written at once.
void transcript_start(user_record* user, int fd);
// Writes the unfinished line, if any, and closes the file; out_fd becomes 0.
void transcript_stop(user_record* user);

// Brackets a run of the party's text (hear): only what it writes counts.
void transcript_feed(user_record* user, bool on);

// Hooks of the window operations.
void transcript_wrote(user_record* user);     // text written on the cursor row
void transcript_leave(user_record* user);     // the cursor row is left, or its text moves
void transcript_newline(user_record* user);   // the cursor row is finished
// The next new line is the margin's, not the party's: the logical line goes
// on in the next row. `space`: a word wrap, which stands for one blank.
void transcript_margin(user_record* user, bool space);
