#include "client/core/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

std::string home_dir()
{
    const char* home = std::getenv("HOME");
    if (home && home[0])
        return home;
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}
