// The command-line options about keys, which do their work and end the
// program: each returns its exit status (0 done, 1 failed).
#pragma once

// murmo --fingerprint: prints the user's fingerprint on standard output,
// making the key pair on first use.
int print_own_fingerprint();
// murmo --forget-key user@host: forgets the key remembered for that peer,
// and says what it did.
int forget_key_command(const char* who);
