// The terminal type of a command run in the local window: the entry that
// describes the party text interpreter, wherever it can be found.
#pragma once

#include <string>

constexpr const char* EXEC_TERM = "murmo";
// When no murmo entry can be found: the closest standard type whose every
// capability the interpreter has.
constexpr const char* EXEC_TERM_FALLBACK = "dumb";

struct exec_term_env {
    std::string term;       // the TERM to give
    std::string terminfo;   // the TERMINFO to give; empty: leave it as it is
};

// Looks for the entry in the databases the curses library searches, then in
// murmo's own folders (installed with it, or next to it in a build tree).
exec_term_env choose_exec_term();

// True when dir holds a compiled entry of that name.
bool terminfo_has(const std::string& dir, const char* name);

// In the started command: puts the choice into the environment.
void apply_exec_term(const exec_term_env& env);
