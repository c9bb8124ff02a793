/*
 * Finds the user's home folder and rewrites paths under it in a short "~" form for display.
 */
#include "client/core/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

std::string home_dir()
{
    const char* home = std::getenv("HOME");
    // An empty $HOME counts as unset.
    if (home && home[0])
        return home;
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

std::string home_short(const std::string& path)
{
    std::string home = home_dir();
    // Only paths strictly below home match: the added "/" keeps home "/home/bob" from matching
    // "/home/bobby", and a home of "/" is never shortened; /home/bob/x gives ~/x.
    if (!home.empty() && home != "/" && path.compare(0, home.size() + 1, home + "/") == 0)
        return std::string("~").append(path, home.size());
    return path;
}
