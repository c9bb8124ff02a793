// The start-up file: default flags and host-address rewrite rules.
#include "client/menus/murmorc.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "client/core/error.h"
#include "client/core/home.h"
#include "client/core/memory.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/daemon_client/daemon_talk.h"
#include "client/peer/identity.h"

namespace {

// Paths of this many characters or more are reported by read_murmorc and not read at all.
constexpr std::size_t PATH_SIZE = 256;
// The fgets buffer: a line longer than LINE_SIZE - 1 characters is read in pieces, and rc_line
// takes each piece as a line of its own.
constexpr int LINE_SIZE = 5120;

// Unused name slots are null, and has_name skips them.
struct rc_flag_name {
    const char* names[7];
    std::uint32_t bits;
};

// flag_bits tries every row, so a name listed in two rows would set or clear both bits at once.
const rc_flag_name rc_flag_names[] = {
    {{"scroll", "scrolling", "sc"}, FLAG_SCROLL},
    {{"wrap", "word-wrap", "wordwrap", "wrapping", "ww"}, FLAG_WRAP},
    {{"import", "auto-import", "autoimport", "importing", "aip", "ai"}, FLAG_IMPORT},
    {{"invite", "auto-invite", "autoinvite", "aiv", "av"}, FLAG_INVITE},
    {{"ring", "auto-ring", "auto-rering", "autoring", "autorering", "ar"}, FLAG_RING},
    {{"xwin", "xwindows", "XWindows", "Xwin", "x", "X"}, FLAG_XWIN},
    {{"asides", "aside", "as"}, FLAG_ASIDES},
};

// Options that are a switch of their own rather than a flag bit.
struct rc_switch_name {
    const char* names[5];
    // Points at the bool that set_rc_flag writes directly, apart from def_flags.
    bool* value;
};

const rc_switch_name rc_switch_names[] = {
    {{"private-only", "privateonly", "private", "po"}, &require_private},
};

// Options that take a number rather than on or off: their names, the
// timing member they set, and its range.
struct rc_number_name {
    const char* names[4];
    // A pointer to a member, applied to the global timing object by set_rc_number.
    int client_timing::*member;
    int min, max;
};

const rc_number_name rc_number_names[] = {
    {{"escape-delay", "escdelay", "esc-delay"}, &client_timing::key_hold_ms, 0, 5000},
};

template <std::size_t N>
bool has_name(const char* const (&names)[N], const char* name)
{
    // Null slots are passed over rather than ending the search, so names may sit in any slot.
    for (const char* n : names)
        if (n && std::strcmp(n, name) == 0)
            return true;
    return false;
}

const rc_number_name* number_option(const char* name)
{
    for (const rc_number_name& row : rc_number_names)
        if (has_name(row.names, name))
            return &row;
    return nullptr;
}

// The bits of every flag row that lists the name (all rows are tried).
std::uint32_t flag_bits(const char* name)
{
    std::uint32_t bits = 0;
    for (const rc_flag_name& row : rc_flag_names)
        if (has_name(row.names, name))
            bits |= row.bits;
    return bits;
}

bool* switch_named(const char* name)
{
    for (const rc_switch_name& row : rc_switch_names)
        if (has_name(row.names, name))
            return row.value;
    return nullptr;
}

// A whole decimal number within the option's range.
bool parse_number(const char* word, const rc_number_name& option, int* out)
{
    // Accepts only unsigned decimal digits; leading zeros are fine, so "007" gives 7.
    long value = 0;
    if (!*word)
        return false;
    for (const char* p = word; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
        // Checked after every digit, so the long can never overflow. For example, "5001" against a
        // maximum of 5000 is refused once the fourth digit makes it 5001.
        if (value > option.max)
            return false;
    }
    if (value < option.min)
        return false;
    *out = static_cast<int>(value);
    return true;
}

// "set" of an option that takes a number.
bool set_rc_number(const rc_number_name& option, const char* value, std::string& why);

bool is_separator(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

bool is_value(const char* word)
{
    for (const char* v : {"true", "on", "false", "off"})
        if (std::strcmp(word, v) == 0)
            return true;
    return false;
}

// "<before>'<word>'<after>": a reason that names the word at fault.
std::string quoted(const char* before, const char* word, const char* after)
{
    std::string text(before);
    text.append("'").append(word).append("'").append(after);
    return text;
}

// Applies one line; false when it is in error, with the reason (naming
// the word at fault) in `why`.
bool rc_line(char* line, std::string& why)
{
    // get_word writes terminators into the line, so each word points into it.
    char* pos = line;
    char* command = get_word(&pos);
    // A blank line, or a first word starting with '#', is accepted and does nothing. Words after
    // the ones a command reads are ignored.
    if (!command || command[0] == '#')
        return true;
    if (std::strcmp(command, "readdress") == 0) {
        char* from = get_word(&pos);
        // Each later word is read only when the one before it exists, so `on` is non-null only
        // when all three words are present.
        char* to = from ? get_word(&pos) : nullptr;
        char* on = to ? get_word(&pos) : nullptr;
        if (!on) {
            why = "'readdress' needs three words: from, to, on";
            return false;
        }
        readdress_host(from, to, on);
        return true;
    }
    if (std::strcmp(command, "set") == 0 || std::strcmp(command, "turn") == 0) {
        char* name = get_word(&pos);
        char* value = name ? get_word(&pos) : nullptr;
        // Number options are tried first, so their values never reach the on/off check.
        if (value && number_option(name))
            return set_rc_number(*number_option(name), value, why);
        // The first failing check picks the reason, in this order: missing name, missing value,
        // value not on/off, unknown option. For example, "set wrap maybe" gives "'maybe' is not
        // on, off, true or false".
        if (!value)
            why = name ? quoted("no value after ", name, "") : quoted("no option name after ", command, "");
        else if (!is_value(value))
            why = quoted("", value, " is not on, off, true or false");
        else if (set_rc_flag(name, value) != 0)
            why = quoted("unknown option ", name, "");
        else
            return true;
        return false;
    }
    why = quoted("unknown command ", command, "");
    return false;
}

// The file to read: $MURMO_HOME/murmorc when MURMO_HOME is set; else
// $XDG_CONFIG_HOME/murmo/murmorc (~/.config/murmo/murmorc) when it exists;
// else ~/.murmorc. Empty when there is no home to look in.
std::string rc_path()
{
    // The file is not checked for existence here; read_rc_file passes over a missing file
    // silently.
    if (const char* home = std::getenv("MURMO_HOME"))
        return std::string(home) + "/murmorc";
    std::string user_home = home_dir();
    std::string config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME counts; otherwise ~/.config is used.
    if (xdg && xdg[0] == '/')
        config = std::string(xdg) + "/murmo/murmorc";
    else if (!user_home.empty())
        config = user_home + "/.config/murmo/murmorc";
    // The config-directory path is used only if it exists. Otherwise ~/.murmorc is returned
    // whether or not it exists.
    if (!config.empty() && access(config.c_str(), F_OK) == 0)
        return config;
    return user_home.empty() ? std::string() : user_home + "/.murmorc";
}

bool set_rc_number(const rc_number_name& option, const char* value, std::string& why)
{
    int n = 0;
    if (!parse_number(value, option, &n)) {
        // For example, "set escdelay 9000" gives "'9000' is not a number from 0 to 5000".
        why = quoted("", value, " is not a number from ") + std::to_string(option.min) + " to " +
              std::to_string(option.max);
        return false;
    }
    timing.*(option.member) = n;
    return true;
}

// The first syntax error of the last read, handed out by murmorc_problem.
std::string rc_problem;

}  // namespace

char* get_word(char** pos)
{
    // Leading separators are skipped; null means no word is left.
    char* p = *pos;
    while (is_separator(*p))
        ++p;
    if (!*p)
        return nullptr;
    char* word = p;
    while (*p && !is_separator(*p))
        ++p;
    // The word is terminated in place, and `pos` moves past the terminator. At the end of the
    // string it stays on the '\0', so the next call returns null.
    if (*p)
        *p++ = '\0';
    *pos = p;
    return word;
}

// Returns -1 when the value is not true/on/false/off or the name matches no flag or switch;
// otherwise returns 0.
int set_rc_flag(const char* name, const char* value)
{
    bool on;
    if (!std::strcmp(value, "true") || !std::strcmp(value, "on"))
        on = true;
    else if (!std::strcmp(value, "false") || !std::strcmp(value, "off"))
        on = false;
    else
        return -1;
    std::uint32_t bits = flag_bits(name);
    bool* target = switch_named(name);
    // A name may be both a flag and a switch, and then both are set. For a switch alone, bits is
    // 0, so def_flags is left as it was.
    if (!bits && !target)
        return -1;
    if (target)
        *target = on;
    if (on)
        def_flags |= bits;
    else
        def_flags &= ~bits;
    return 0;
}

void read_rc_file(const char* path_text)
{
    const std::string path = path_text;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        // A missing file is not an error; any other failure to open it is reported.
        if (errno != ENOENT)
            show_error(path.c_str());
        return;
    }
    char* line = static_cast<char*>(get_mem(LINE_SIZE));
    int number = 0;
    std::string why;
    // Each read starts with no problem remembered.
    rc_problem.clear();
    while (std::fgets(line, LINE_SIZE, f)) {
        ++number;
        if (!rc_line(line, why)) {
            // Reported here, before the screen opens, and kept to be shown
            // again on the screen, which would otherwise hide it.
            std::string where = ": syntax error at line " + std::to_string(number) + ": " + why;
            errno = 0;
            show_error((path + where).c_str());
            rc_problem = home_short(path) + where;
            // Reading stops at the first bad line. The lines before it stay applied, and the lines
            // after it are not read.
            break;
        }
    }
    free(line);
    std::fclose(f);
}

void read_murmorc()
{
    std::string path = rc_path();
    // An over-long path is still followed by the loop below, so users get def_flags either way.
    if (path.size() >= PATH_SIZE) {
        errno = 0;
        show_error("read_murmorc: start-up file path too long");
    } else if (!path.empty()) {
        read_rc_file(path.c_str());
    }
    // Replaces the whole flag word of every unlocked user with the defaults. Locked users keep
    // their own flags.
    for (user_record* u = user_list; u; u = u->user_next)
        if (!(u->flags & FLAG_LOCKED))
            u->flags = def_flags;
}

const char* murmorc_problem()
{
    // Null when the last read found no syntax error, or after reset_murmorc.
    return rc_problem.empty() ? nullptr : rc_problem.c_str();
}

void reset_murmorc()
{
    rc_problem.clear();
}
