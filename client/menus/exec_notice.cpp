// The title row of the local window while a command runs in it.
#include "client/menus/exec_notice.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "client/core/user.h"
#include "client/screen/window.h"

namespace {

std::string own_title;   // the title the notice replaced; empty: none shown

}  // namespace

void exec_notice_text(char* out, int size, const char* program)
{
    const char* slash = std::strrchr(program, '/');
    const char* name = slash && slash[1] ? slash + 1 : program;
    std::snprintf(out, static_cast<std::size_t>(size),
                  "Keys now go to %s; the conversation goes on until it exits", name);
}

void show_exec_notice(const char* program)
{
    if (!me)
        return;
    char text[160];
    exec_notice_text(text, sizeof text, program);
    if (own_title.empty())
        own_title = title_term(me);
    set_title_term(me, text);
}

void end_exec_notice()
{
    if (own_title.empty())
        return;
    if (me)
        set_title_term(me, own_title.c_str());
    own_title.clear();
}

void reset_exec_notice()
{
    own_title.clear();
}
