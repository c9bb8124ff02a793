// Switches the process to a UTF-8 locale for a test, and back to "C".
#pragma once

#include <clocale>

#include "client/screen/cell.h"

inline void enter_utf8_locale()
{
    std::setlocale(LC_ALL, "C.UTF-8");
    utf8_mode = true;
}

inline void leave_utf8_locale()
{
    std::setlocale(LC_ALL, "C");
    utf8_mode = false;
}
