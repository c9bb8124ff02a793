// voctod's command line: "-d" (debug lines), "-c" (console mode), alone or
// combined ("-dc"), "-h"/"--help", "--version". The first argument that is
// not an option ends the options; it and everything after it are ignored.
#pragma once

constexpr const char* VOCTOD_USAGE = "usage: voctod [-d] [-c] [-h | --help] [--version]\n";

// Sets debug and console_mode. Returns -1 when the daemon is to run, else
// the exit status: 0 after --help or --version (printed on standard
// output), 1 after an unknown option (told with the usage on standard
// error).
int parse_options(int argc, char** argv);
