// The start-up file: default flags and host-address rewrite rules.
#include "client/menus/murmorc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/core/error.h"
#include "client/core/memory.h"
#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"

namespace {

constexpr std::size_t PATH_SIZE = 256;
constexpr int LINE_SIZE = 5120;

struct rc_flag_name {
    const char* names[7];
    std::uint32_t bits;
};

const rc_flag_name rc_flag_names[] = {
    {{"scroll", "scrolling", "sc"}, FLAG_SCROLL},
    {{"wrap", "word-wrap", "wordwrap", "wrapping", "ww"}, FLAG_WRAP},
    {{"import", "auto-import", "autoimport", "importing", "aip", "ai"}, FLAG_IMPORT},
    {{"invite", "auto-invite", "autoinvite", "aiv", "av"}, FLAG_INVITE},
    {{"ring", "auto-ring", "auto-rering", "autoring", "autorering", "ar"}, FLAG_RING},
    {{"xwin", "xwindows", "XWindows", "Xwin", "x", "X"}, FLAG_XWIN},
    {{"asides", "aside", "as"}, FLAG_ASIDES},
};

bool is_separator(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Applies one line; false when it is in error.
bool rc_line(char* line)
{
    char* pos = line;
    char* command = get_word(&pos);
    if (!command || command[0] == '#')
        return true;
    if (std::strcmp(command, "readdress") == 0) {
        char* from = get_word(&pos);
        char* to = from ? get_word(&pos) : nullptr;
        char* on = to ? get_word(&pos) : nullptr;
        if (!on)
            return false;
        readdress_host(from, to, on);
        return true;
    }
    if (std::strcmp(command, "set") == 0 || std::strcmp(command, "turn") == 0) {
        char* name = get_word(&pos);
        char* value = name ? get_word(&pos) : nullptr;
        return value && set_rc_flag(name, value) == 0;
    }
    return false;
}

}  // namespace

char* get_word(char** pos)
{
    char* p = *pos;
    while (is_separator(*p))
        ++p;
    if (!*p)
        return nullptr;
    char* word = p;
    while (*p && !is_separator(*p))
        ++p;
    if (*p)
        *p++ = '\0';
    *pos = p;
    return word;
}

int set_rc_flag(const char* name, const char* value)
{
    bool on;
    if (!std::strcmp(value, "true") || !std::strcmp(value, "on"))
        on = true;
    else if (!std::strcmp(value, "false") || !std::strcmp(value, "off"))
        on = false;
    else
        return -1;
    std::uint32_t bits = 0;
    for (const rc_flag_name& row : rc_flag_names)
        for (const char* n : row.names)
            if (n && std::strcmp(n, name) == 0)
                bits |= row.bits;
    if (!bits)
        return -1;
    if (on)
        def_flags |= bits;
    else
        def_flags &= ~bits;
    return 0;
}

void read_rc_file(const char* path)
{
    FILE* f = std::fopen(path, "r");
    if (!f) {
        if (errno != ENOENT)
            show_error(path);
        return;
    }
    char* line = static_cast<char*>(get_mem(LINE_SIZE));
    int number = 0;
    int bad_line = 0;
    while (std::fgets(line, LINE_SIZE, f)) {
        ++number;
        if (!rc_line(line)) {
            bad_line = number;
            break;
        }
    }
    if (bad_line) {
        format_errstr("%s: syntax error at line %d", path, bad_line);
        errno = 0;
        show_error(errstr);
    }
    free(line);
    std::fclose(f);
}

void read_murmorc()
{
    const char* home = std::getenv("MURMO_HOME");
    if (home) {
        char path[PATH_SIZE];
        int n = std::snprintf(path, sizeof path, "%s/murmorc", home);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) {
            errno = 0;
            show_error("read_murmorc: MURMO_HOME too long");
        } else {
            read_rc_file(path);
        }
    }
    for (user_record* u = user_list; u; u = u->user_next)
        if (!(u->flags & FLAG_LOCKED))
            u->flags = def_flags;
}
