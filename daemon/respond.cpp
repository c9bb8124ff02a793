/*
 * Picks the command an announcement tells the callee to answer with, and builds the announcement's
 * line around it. respond_command keeps look_up's choice in `chosen` until set_respond_command
 * empties it. respond_line swaps a full path for the short name when the line would grow past
 * ANNOUNCE_LINE_MAX.
 */
#include "daemon/respond.h"

#include "daemon/announce.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace {

std::string chosen;

bool runnable(const std::string& path)
{
    return access(path.c_str(), X_OK) == 0;
}

bool on_path(const char* name)
{
    const char* path = std::getenv("PATH");
    // An unset or empty PATH searches the usual system folders instead.
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = dirs.find(':', start);
        // With no further ':' the rest of the string is taken. An empty part, as in "a::b", is
        // skipped rather than read as the current folder.
        std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        if (!dir.empty() && runnable(dir + "/" + name))
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

// The murmo in the folder of this program, or "".
std::string murmo_beside_me()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    std::string dir(self, static_cast<std::size_t>(n));
    // Keeps the text up to and including the last '/', so "/a/b/prog" gives "/a/b/".
    dir.resize(dir.rfind('/') + 1);
    std::string murmo = dir + "murmo";
    return runnable(murmo) ? murmo : "";
}

std::string look_up()
{
    if (on_path("murmo"))
        return "murmo";
    if (std::string murmo = murmo_beside_me(); !murmo.empty())
        return murmo;
    if (on_path("talk"))
        return "talk";
    return "murmo";
}

}  // namespace

const std::string& respond_command()
{
    if (chosen.empty())
        chosen = look_up();
    return chosen;
}

std::string respond_line(const std::string& caller)
{
    const std::string lead = "vocto: respond with:  ";
    std::string line = lead + respond_command() + " " + caller;
    // Only a full path is swapped for "murmo". A short name is kept even when the line is still
    // too long.
    if (line.size() > ANNOUNCE_LINE_MAX && respond_command().find('/') != std::string::npos)
        line = lead + "murmo " + caller;
    return line;
}

void set_respond_command(const std::string& command)
{
    chosen = command;
}
