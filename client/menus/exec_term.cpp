// Choosing the terminal type of a command run in the local window.
#include "client/menus/exec_term.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#ifndef MURMO_TERMINFO_DIR
// Left empty when the build names no folder, and own_dirs then tries only the folders beside the
// program.
#define MURMO_TERMINFO_DIR ""
#endif

namespace {

// Folders the curses library reads, in its order of search.
std::vector<std::string> system_dirs()
{
    std::vector<std::string> dirs;
    // TERMINFO and then ~/.terminfo come first, each only when set and not empty, so a user's own
    // entry is found before the system folders.
    if (const char* t = std::getenv("TERMINFO"); t && *t)
        dirs.emplace_back(t);
    if (const char* home = std::getenv("HOME"); home && *home)
        dirs.push_back(std::string(home) + "/.terminfo");
    // Splits the colon list and drops empty pieces, so "a::b:" gives "a" and "b". The loop runs
    // while from is at most the length, so the piece after the last colon is still taken, and from
    // = size + 1 ends it.
    if (const char* list = std::getenv("TERMINFO_DIRS")) {
        std::string all(list);
        std::size_t from = 0;
        while (from <= all.size()) {
            std::size_t to = all.find(':', from);
            if (to == std::string::npos)
                to = all.size();
            if (to > from)
                dirs.push_back(all.substr(from, to - from));
            from = to + 1;
        }
    }
    for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                          "/usr/lib/terminfo"})
        dirs.emplace_back(d);
    return dirs;
}

// murmo's own folders: the install prefix's, then beside the program
// (share/terminfo of an installed tree, terminfo of a build tree).
std::vector<std::string> own_dirs()
{
    std::vector<std::string> dirs;
    if (*MURMO_TERMINFO_DIR)
        dirs.emplace_back(MURMO_TERMINFO_DIR);
    char exe[4096];
    // readlink writes no terminating NUL, so one byte is held back and the string is built from
    // the returned length. On failure only the compiled-in folder is tried.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string path(exe, static_cast<std::size_t>(n));
        // For /usr/bin/murmo this gives /usr/bin/../share/terminfo and /usr/bin/terminfo. A path
        // without '/' keeps the whole path as dir.
        std::string dir = path.substr(0, path.rfind('/'));
        dirs.push_back(dir + "/../share/terminfo");
        dirs.push_back(dir + "/terminfo");
    }
    return dirs;
}

}  // namespace

bool terminfo_has(const std::string& dir, const char* name)
{
    static const char hex[] = "0123456789abcdef";
    unsigned char first = static_cast<unsigned char>(name[0]);
    std::string letter(1, static_cast<char>(first));
    // An entry sits under its first letter or under that byte's two lowercase hex digits, so for
    // "murmo" the paths are m/murmo or 6d/murmo. Only a regular file counts.
    std::string code{hex[first >> 4], hex[first & 15]};   // the hashed layout
    struct stat st;
    for (const std::string& sub : {letter, code})
        if (stat((dir + "/" + sub + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return true;
    return false;
}

exec_term_env choose_exec_term()
{
    // When the entry is found where curses already looks, TERM alone is enough. When it is found
    // only in murmo's folders, that folder is also passed as TERMINFO.
    for (const std::string& dir : system_dirs())
        if (terminfo_has(dir, EXEC_TERM))
            return {EXEC_TERM, ""};
    for (const std::string& dir : own_dirs())
        if (terminfo_has(dir, EXEC_TERM))
            return {EXEC_TERM, dir};
    return {EXEC_TERM_FALLBACK, ""};
}

void apply_exec_term(const exec_term_env& env)
{
    setenv("TERM", env.term.c_str(), 1);
    if (!env.terminfo.empty())
        setenv("TERMINFO", env.terminfo.c_str(), 1);
}
