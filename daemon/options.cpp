/*
 * Parses voctod's arguments from left to right. Each argument that starts with "-" is either a
 * long option, handled in parse_options, or a run of single letters, handed to short_options. The
 * letters set the daemon's flags, and "u" takes a user through take_user. Each helper returns -1
 * to go on, or else an exit status, and the first status of 0 or more ends the parse at once.
 */
#include "daemon/options.h"

#include <cstdio>
#include <cstring>

#include "common/version.h"
#include "daemon/daemon.h"

// Keeps the pointer into argv, or the default literal, not a copy of the text.
const char* run_user = DEFAULT_RUN_USER;
bool run_user_named = false;

static int help()
{
    std::fputs(VOCTOD_USAGE, stdout);
    std::fputs("  -d         debug lines about every request and table step\n"
               "  -c         console mode\n"
               "  -u USER    the user to run as when started as root (voctod)\n"
               "  -h, --help this text\n"
               "  --version  the version\n",
               stdout);
    return 0;
}

static int usage_error(const char* what, const char* text)
{
    std::fprintf(stderr, "voctod: %s %s\n", what, text);
    std::fputs(VOCTOD_USAGE, stderr);
    return 1;
}

static int unknown(const char* what)
{
    return usage_error("unknown option", what);
}

// The user of "-u": the rest of this argument, else the next one.
static int take_user(const char* rest, int argc, char** argv, int* i)
{
    // "-uUSER" leaves "USER" in rest. "-u USER" leaves rest empty, so the next argument is taken
    // and *i moves past it, which makes the loop in parse_options skip it. A missing or empty next
    // argument gives exit status 1.
    if (*rest == '\0') {
        if (*i + 1 >= argc || argv[*i + 1][0] == '\0')
            return usage_error("option -u", "needs a user");
        rest = argv[++*i];
    }
    run_user = rest;
    run_user_named = true;
    return -1;
}

// One argument of single-letter options; -1 to go on.
static int short_options(int argc, char** argv, int* i)
{
    // Starts after the dash. For example, "-dc" sets debug, then console_mode, then returns -1.
    for (const char* c = argv[*i] + 1; *c; ++c) {
        switch (*c) {
        case 'd':
            debug = 1;
            break;
        case 'c':
            console_mode = true;
            break;
        case 'h':
            return help();
        case 'u':
            // The user ends the argument.
            return take_user(c + 1, argc, argv, i);
        default: {
            // Builds "-x" for the message: "-q" prints "voctod: unknown option -q".
            char opt[3] = {'-', *c, '\0'};
            return unknown(opt);
        }
        }
    }
    return -1;
}

int parse_options(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // A lone "-" or "--" ends the options just as a non-option does.
        if (std::strcmp(arg, "--") == 0 || arg[0] != '-' || arg[1] == '\0')
            break;
        if (std::strcmp(arg, "--help") == 0)
            return help();
        if (std::strcmp(arg, "--version") == 0) {
            std::fputs("voctod " MURMO_VERSION_STRING "\n", stdout);
            return 0;
        }
        // Any other "--word" is refused rather than read as letters.
        if (arg[1] == '-')
            return unknown(arg);
        int status = short_options(argc, argv, &i);
        if (status >= 0)
            return status;
    }
    return -1;
}
