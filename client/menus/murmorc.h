// The start-up file $MURMO_HOME/murmorc.
#pragma once

void read_murmorc();
void read_rc_file(const char* path);
int set_rc_flag(const char* name, const char* value);
char* get_word(char** pos);
