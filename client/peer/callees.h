// The callees named on the command line, checked before the screen opens.
#pragma once

// Keeps the addresses argv[first .. argc-1] whose host resolves, in order,
// from argv[first] on; for each one dropped writes "murmo: HOST: unknown
// host" to stderr. Returns the number kept. The hosts are looked up
// together: start-up waits at most once for the name servers.
int keep_known_callees(char** argv, int first, int argc);
