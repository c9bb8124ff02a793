// The command that an announcement tells the callee to answer with: the
// talk client installed on this host.
#pragma once

#include <string>

// "murmo" when it is on the daemon's PATH; else the murmo beside the
// daemon's own program (a build tree, where both programs land side by
// side), by its full path; else "talk" when that is on the PATH; else
// "murmo". Looked up once.
const std::string& respond_command();
// The announcement's line "vocto: respond with:  COMMAND user@host", with
// the command's short name when its full path would make the line too long.
std::string respond_line(const std::string& caller);
// Sets the answer (tests); an empty text looks it up again next time.
void set_respond_command(const std::string& command);
