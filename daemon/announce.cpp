/*
 * Builds and prints the console block that announces a call. Both announce and announce_proc end
 * in print_mesg, which takes the local hour and minute of seams.now() through mesg_now, has
 * build_mesg compose five lines padded to one width, and hands the whole block to seams.output in
 * one call. The caller's name and host and this host's name pass through safe_text before they are
 * shown.
 */
#include "daemon/announce.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "daemon/daemon.h"
#include "daemon/respond.h"
#include "daemon/seams.h"

int announce(const talk_request* request, const char* remote_machine)
{
    return announce_proc(request, remote_machine);
}

int announce_proc(const talk_request* request, const char* remote_machine)
{
    print_mesg(request, remote_machine);
    return SUCCESS;
}

// A line longer than ANNOUNCE_LINE_MAX is cut, and ends in CUT_MARK so
// that nobody takes what is left for a whole name.
static std::string cut_line(std::string line)
{
    static constexpr char CUT_MARK[] = "...";
    if (line.size() > ANNOUNCE_LINE_MAX) {
        // With ANNOUNCE_LINE_MAX 119 and a three-byte mark, a 130-byte line keeps 116 bytes and
        // gains "...", 119 bytes in all.
        line.resize(ANNOUNCE_LINE_MAX - (sizeof CUT_MARK - 1));
        line += CUT_MARK;
    }
    return line;
}

std::string build_mesg(const talk_request* request, const char* remote_machine, int hour,
                       int minute)
{
    std::string here = safe_text(hostname, sizeof hostname);
    std::string user = safe_text(request->l_user, NAME_SIZE);
    std::string caller = user + "@" + safe_text(remote_machine, std::strlen(remote_machine));
    char clock[16];
    std::snprintf(clock, sizeof clock, "%d:%02d", hour, minute);
    std::string lines[5] = {
        " ",
        cut_line("Message from Vocto_Daemon@" + here + " at " + clock + " ..."),
        cut_line("vocto: connection requested by " + caller + "."),
        cut_line(respond_line(caller)),
        " ",
    };
    // Every line is padded with spaces to the longest line plus two, so the block is a rectangle;
    // e.g. lines of 1 and 40 bytes both become 42.
    std::size_t width = 0;
    for (const auto& l : lines)
        width = std::max(width, l.size());
    // The block opens with a bell and a CRLF, and each line ends in CRLF.
    std::string block = "\a\r\n";
    for (const auto& l : lines) {
        block += l;
        block.append(width + 2 - l.size(), ' ');
        block += "\r\n";
    }
    return block;
}

std::string mesg_now(const talk_request* request, const char* remote_machine)
{
    std::time_t now = seams.now().wall;
    struct tm tm {};
    // localtime_r turns the wall-clock seconds into local time, of which only hour and minute are
    // used.
    localtime_r(&now, &tm);
    return build_mesg(request, remote_machine, tm.tm_hour, tm.tm_min);
}

void print_mesg(const talk_request* request, const char* remote_machine)
{
    std::string block = mesg_now(request, remote_machine);
    seams.output(block.data(), block.size());
}
