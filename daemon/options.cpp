#include "daemon/options.h"

#include <cstdio>
#include <cstring>

#include "common/version.h"
#include "daemon/daemon.h"

static int help()
{
    std::fputs(VOCTOD_USAGE, stdout);
    std::fputs("  -d         debug lines about every request and table step\n"
               "  -c         console mode\n"
               "  -h, --help this text\n"
               "  --version  the version\n",
               stdout);
    return 0;
}

static int unknown(const char* what)
{
    std::fprintf(stderr, "voctod: unknown option %s\n", what);
    std::fputs(VOCTOD_USAGE, stderr);
    return 1;
}

int parse_options(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0 || arg[0] != '-' || arg[1] == '\0')
            break;
        if (std::strcmp(arg, "--help") == 0)
            return help();
        if (std::strcmp(arg, "--version") == 0) {
            std::fputs("voctod " MURMO_VERSION_STRING "\n", stdout);
            return 0;
        }
        if (arg[1] == '-')
            return unknown(arg);
        for (const char* c = arg + 1; *c; ++c) {
            switch (*c) {
            case 'd':
                debug = 1;
                break;
            case 'c':
                console_mode = true;
                break;
            case 'h':
                return help();
            default: {
                char opt[3] = {'-', *c, '\0'};
                return unknown(opt);
            }
            }
        }
    }
    return -1;
}
