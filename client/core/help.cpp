// The texts of murmo --help and murmo --version.
#include "client/core/help.h"

#include <cstdio>

#include "common/version.h"

// Writes the whole help text to standard output, with program as the command name in both usage
// lines.
void print_help(const char* program)
{
    // A null program name falls back to "murmo", so printf never gets a null pointer for %s.
    const char* name = program ? program : "murmo";
    // The text holds exactly two %s conversions, both in the usage lines, so name is passed twice;
    // another %s in the text would need another argument here.
    std::printf(
        "Usage: %s [-x | -nw] [-s] user[@hostname][#tty]...\n"
        "       %s --fingerprint | --forget-key user@host\n"
        "Talk to one or more users: every key typed shows on the other screens at once.\n"
        "\n"
        "  -x, -nw     clear the xwin option after the start-up file (no visible effect)\n"
        "  -s          run your shell in your own window; the conversation goes on\n"
        "  --fingerprint\n"
        "              print your key's fingerprint (making the key on first use) and exit\n"
        "  --forget-key user@host\n"
        "              forget the key remembered for user@host (to accept a new one) and exit\n"
        "  --help      show this help and exit\n"
        "  --version   show the version and exit\n"
        "\n"
        "An address is user, user@host, user#tty or user@host#tty, e.g. bob@hostb.\n"
        "Keys: Escape opens the menu, Ctrl-C leaves.\n"
        "Start-up file: $MURMO_HOME/murmorc, else $XDG_CONFIG_HOME/murmo/murmorc\n"
        "(~/.config/murmo/murmorc), else ~/.murmorc.\n"
        "Your key pair and the keys of peers (files identity and known_keys): in\n"
        "$MURMO_HOME, else $XDG_DATA_HOME/murmo (~/.local/share/murmo).  More in murmo(1).\n",
        name, name);
}

// Prints a single line: "murmo ", the version string from common/version.h, and a newline.
void print_version()
{
    std::printf("murmo %s\n", MURMO_VERSION_STRING);
}
