// voctod's command line: "-d" (debug lines), "-c" (console mode), alone or
// combined ("-dc"), "-u USER" (the user to run as once the port is bound;
// "-uUSER" and "-du USER" too), "-h"/"--help", "--version". The first
// argument that is not an option ends the options; it and everything after
// it are ignored.
#pragma once

constexpr const char* VOCTOD_USAGE = "usage: voctod [-d] [-c] [-u user] [-h | --help] [--version]\n";

// The user that voctod, started as root, becomes; "voctod" unless -u names
// another. run_user_named tells whether -u did.
constexpr const char* DEFAULT_RUN_USER = "voctod";
extern const char* run_user;
extern bool run_user_named;

// Sets debug, console_mode and run_user. Returns -1 when the daemon is to
// run, else the exit status: 0 after --help or --version (printed on
// standard output), 1 after an unknown option or a -u without its user
// (told with the usage on standard error).
int parse_options(int argc, char** argv);
