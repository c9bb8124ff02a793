// The callees named on the command line, checked before the screen opens.
#pragma once

// Keeps the addresses argv[first .. argc-1] whose host resolves, in order,
// from argv[first] on; for each one dropped writes "murmo: HOST: unknown
// host" to stderr. Returns the number kept.
int keep_known_callees(char** argv, int first, int argc);
