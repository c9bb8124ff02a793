// The user's home folder, for the files murmo keeps there.
#pragma once

#include <string>

// $HOME, else the password database's home folder; "" when neither is known.
std::string home_dir();
// The path with the home folder written as "~", to fit the error box.
std::string home_short(const std::string& path);
