// The start-up file: $MURMO_HOME/murmorc, else
// $XDG_CONFIG_HOME/murmo/murmorc (~/.config/murmo/murmorc), else ~/.murmorc.
#pragma once

void read_murmorc();
void read_rc_file(const char* path);
int set_rc_flag(const char* name, const char* value);
char* get_word(char** pos);
// The syntax error reported while reading the file, or null: shown again
// once the screen is open.
const char* murmorc_problem();
// Forgets that problem.
void reset_murmorc();
