// Names with letters beyond ASCII in titles, menu lines and messages: whole
// under a UTF-8 locale, one '?' per character outside one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/user.h"
#include "client/menus/menu_engine.h"
#include "client/menus/menus.h"
#include "client/screen/curses_display.h"
#include "client/screen/window.h"
#include "menus/menu_test_util.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"
#include "support/utf8_locale.h"

namespace {

// A drawn row of the local window in UTF-8, trailing blanks cut.
std::string drawn(int row)
{
    return recorder().row_text(me, row);
}

// Columns of a row without wide characters: its code points.
int columns(const std::string& s)
{
    int n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::string title_row(int width, const char* title)
{
    std::string out(TITLE_ROW_BYTES(width), '\0');
    out.resize(title_row_text(out.data(), width, title));
    return out;
}

struct name_case {
    const char* what;
    bool utf8;
    const char* name;
    const char* shown;   // the name as drawn
};

const name_case name_cases[] = {
    {"utf-8 locale", true, "josé@hostb", "josé@hostb"},
    {"C locale", false, "josé@hostb", "jos?@hostb"},
    {"malformed under utf-8", true, "jos\xe9@hostb", "jos?@hostb"},
};

class Names : public ::testing::Test {
protected:
    void TearDown() override { leave_utf8_locale(); }
    static void use(const name_case& c)
    {
        if (c.utf8)
            enter_utf8_locale();
        else
            leave_utf8_locale();
    }
};

TEST_F(Names, TitleRowsAreMeasuredInColumns)
{
    for (const name_case& c : name_cases) {
        SCOPED_TRACE(c.what);
        use(c);
        EXPECT_EQ(title_row(20, c.name), std::string("---= ") + c.shown + " =---");
    }
    enter_utf8_locale();
    EXPECT_EQ(title_row(12, "日本@h"), "-= 日本@h =-");
    EXPECT_EQ(title_row(3, "日本"), "日-");   // a wide character never split
}

TEST_F(Names, MenuLinesKeepTheirRightBorder)
{
    for (const name_case& c : name_cases) {
        SCOPED_TRACE(c.what);
        use(c);
        menu_test_reset();
        menu_item users[] = {
            {"Users", nullptr, nullptr, nullptr, ' ', false},
            {c.name, nullptr, nullptr, nullptr, 'a', false},
        };
        ASSERT_EQ(show_menu(users, 2), 0);
        update_menu();
        int top = -1;
        for (int r = 0; r < 24 && top < 0; ++r)
            if (drawn(r).find('#') != std::string::npos)
                top = r;
        ASSERT_GE(top, 0);
        std::string border = drawn(top);
        std::string line = drawn(top + 2);
        std::size_t left = line.find("# a: ");
        ASSERT_NE(left, std::string::npos) << line;
        EXPECT_EQ(line.substr(left, 5 + std::string(c.shown).size()),
                  std::string("# a: ") + c.shown);
        // The row is as wide as the border and ends with it.
        std::string box = line.substr(left);
        EXPECT_EQ(columns(box), columns(border.substr(border.find('#'))));
        EXPECT_EQ(box.back(), '#');
    }
}

// The user list's columns line up whatever the names hold.
TEST_F(Names, UserListColumnsLineUp)
{
    enter_utf8_locale();
    menu_test_reset();
    for (const char* name : {"bob", "josé", "日本"}) {
        user_record* u = fixture_peer(name);
        push_wait_list(u);
    }
    ASSERT_EQ(show_user_list(), 0);
    update_menu();
    std::vector<int> soft;   // column of "<unconnected>" on each user's row
    for (int r = 0; r < 24; ++r) {
        std::string row = drawn(r);
        std::size_t at = row.find("<unconnected>");
        if (at != std::string::npos)
            soft.push_back(columns(row.substr(0, at)) +
                           (row.find("日本") != std::string::npos ? 2 : 0));
    }
    ASSERT_EQ(soft.size(), 3u);
    EXPECT_EQ(soft[0], soft[1]);
    EXPECT_EQ(soft[0], soft[2]);   // the two wide characters take four columns
}

TEST_F(Names, MessagesShowTheWholeName)
{
    for (const name_case& c : name_cases) {
        SCOPED_TRACE(c.what);
        use(c);
        menu_test_reset();
        std::string text = std::string("Ringing ") + c.name + "...";
        msg_term(me, text.c_str());
        EXPECT_EQ(drawn(me->window.y + 1), std::string("[Ringing ") + c.shown + "...]");
    }
}

}  // namespace
