// The boxes of the client: main menu, options, user picking, user list,
// output of a user to a file, and the error box.
#include "client/menus/menus.h"


#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/core/error.h"
#include "client/core/user.h"
#include "client/menus/menu_engine.h"
#include "client/daemon_client/probe_cache.h"
#include "client/peer/identity.h"
#include "client/peer/invite.h"
#include "client/peer/leaving.h"
#include "client/screen/region.h"
#include "client/screen/text_chars.h"
#include "client/screen/transcript.h"
#include "client/screen/window.h"

namespace {

// Title, blank line and at most 50 user rows.
constexpr int USER_MENU_LINES = 52;
// Byte sizes allow four bytes per column, since a name may hold characters of several bytes.
constexpr int USER_BUF_SIZE = 4 * 80;
// The eight strings back the error box's eight slot lines, two per error, so four errors fit.
constexpr int ERROR_SLOTS = 8;
constexpr int ERROR_STR_SIZE = 132;
constexpr int FIELD = 15;
constexpr int FIELD_BYTES = 4 * FIELD + 1;

void main_menu_select(int key);
void option_menu_select(int key);
void user_menu_select(int key);

constexpr menu_item display_line(const char* text)
{
    return menu_item{text, nullptr, nullptr, nullptr, ' ', false};
}

constexpr menu_item main_line(const char* text, char key)
{
    return menu_item{text, main_menu_select, nullptr, nullptr, key, false};
}

constexpr menu_item slot_line()
{
    return menu_item{nullptr, nullptr, nullptr, nullptr, ' ', true};
}

// The '\0' line ends the table and is never shown; main_items counts the ten lines before it.
menu_item main_menu[] = {
    display_line("Main Menu"),
    display_line(""),
    main_line("add a user", 'a'),
    main_line("delete a user", 'd'),
    main_line("options", 'o'),
    main_line("shell (disabled)", 's'),
    main_line("user list", 'u'),
    main_line("output user to file", 'w'),
    main_line("remove gone windows", 'r'),
    main_line("quit", 'q'),
    menu_item{"", nullptr, nullptr, nullptr, '\0', false},
};
int main_items = 0;

// Two heading lines plus one per toggle: at most eight.
menu_item option_menu[8];

struct option_toggle {
    char key;
    std::uint32_t flag;
    const char* on_text;    // shown while the flag is set
    const char* off_text;
};

const option_toggle option_toggles[] = {
    {'s', FLAG_SCROLL, "turn scrolling off", "turn scrolling on"},
    {'w', FLAG_WRAP, "turn word-wrap off", "turn word-wrap on"},
    {'i', FLAG_IMPORT, "turn auto-import off", "turn auto-import on"},
    {'v', FLAG_INVITE, "turn auto-invite off", "turn auto-invite on"},
    {'r', FLAG_RING, "turn auto-rering off", "turn auto-rering on"},
    {'a', FLAG_ASIDES, "turn asides off", "turn asides on"},
};

menu_item user_menu[USER_MENU_LINES];
// Row n backs the text of user_menu line n, so the text stays valid while the box is open.
char user_buf[USER_MENU_LINES][USER_BUF_SIZE];

// Slot lines come in adjacent pairs, a text and its system text, with blank display lines between
// the pairs; show_error_menu relies on that pairing.
menu_item error_menu[] = {
    display_line("Murmo Error"),
    display_line(""),
    slot_line(), slot_line(),
    display_line(""),
    slot_line(), slot_line(),
    display_line(""),
    slot_line(), slot_line(),
    display_line(""),
    slot_line(), slot_line(),
    menu_item{"", nullptr, nullptr, nullptr, '\0', false},
};
char error_str[ERROR_SLOTS][ERROR_STR_SIZE];
int error_count = 0;

// The user named for output, and its id: a record freed while the
// file-name prompt is open must not be touched, even if its memory has
// been reused for a new record.
std::uint32_t output_target_id = 0;

// A status of 0 means the box opened, so it is drawn now; on -1 nothing is drawn.
void draw_if_open(int status)
{
    if (status == 0)
        update_menu();
}

void add_user_text(const char* text)
{
    // The user's own call probes a host remembered as daemon-less again.
    probe_again = true;
    invite(text, 1);
    probe_again = false;
}

// 's' matches no case, so choosing it leaves the main menu open and drawn again. 'r' opens no box,
// so it closes the menu itself.
void main_menu_select(int key)
{
    switch (key) {
    case 'a':
        draw_if_open(show_text("Add Which User?", add_user_text));
        break;
    case 'd':
        draw_if_open(show_user_menu("Delete Which User?", party_deleted));
        break;
    case 'o':
        draw_if_open(show_option_menu());
        break;
    case 'u':
        draw_if_open(show_user_list());
        break;
    case 'w':
        draw_if_open(show_user_menu("Output Which User?", output_user));
        break;
    case 'r':   // the windows of parties that left
        kill_menu();
        drop_gone_windows();
        break;
    case 'q':
        bail(0);
    default:
        break;
    }
}

// XOR flips the flag of the matching key, and a key with no toggle changes nothing. A changed
// default is copied whole onto every user not marked FLAG_LOCKED. Rebuilding the menu reopens it
// and bumps the engine's generation, so the key handler will not draw it; hence the update_menu
// here.
void option_menu_select(int key)
{
    const std::uint32_t old = def_flags;
    for (const auto& t : option_toggles)
        if (t.key == key)
            def_flags ^= t.flag;
    if (def_flags != old)
        for (user_record* u = user_list; u; u = u->user_next)
            if (!(u->flags & FLAG_LOCKED))
                u->flags = def_flags;
    if (show_option_menu() == 0)
        update_menu();
    else
        kill_menu();
}

// The pick action lives in the title line. The user is looked up again by key and by the name
// shown, so a user gone or renamed since the menu was built is not picked. The box closes only if
// the pick left it open, so a box the pick opened, such as the output prompt, stays.
void user_menu_select(int key)
{
    if (menu_ptr != user_menu)
        return;
    const menu_item* line = nullptr;
    for (int i = 0; i < menu_len && !line; ++i)
        if (user_menu[i].key == key)
            line = &user_menu[i];
    auto pick = user_menu[0].pick;
    if (line && line->item && pick) {
        for (user_record* u = user_list; u; u = u->user_next) {
            if (u->key == key && u->full_name && std::strcmp(u->full_name, line->item) == 0) {
                pick(u);
                break;
            }
        }
    }
    if (menu_ptr == user_menu)
        kill_menu();
}

// True only while target is still on user_list and still carries the id taken when it was named.
bool still_known(const user_record* target, std::uint32_t id)
{
    for (const user_record* u = user_list; u; u = u->user_next)
        if (u == target)
            return u->user_id == id;
    return false;
}

// Cut or filled to the field width in columns (a name may hold characters
// of several bytes); dst holds FIELD_BYTES.
void put_field(char* dst, const char* s)
{
    std::snprintf(dst, FIELD_BYTES, "%s", fit_columns(s ? s : "", FIELD).c_str());
}

void software_text(const user_record* u, char* out, std::size_t size)
{
    const param_block& param = u->stream.param;
    // A major version above 2 prints both numbers, so 3 and 1 give "Murmo V3.1". Version 2 shows
    // an unknown minor, and anything lower shows as UNIX Talk.
    if (param.version_major > 2)
        std::snprintf(out, size, "Murmo V%d.%d", param.version_major, param.version_minor);
    else if (param.version_major == 2)
        std::snprintf(out, size, "Murmo V2.?");
    else
        std::snprintf(out, size, "UNIX Talk");
}

// The key and privacy columns of a connected user's line: the start of
// the peer's fingerprint ("-" when none was checked), and whether the
// stream is encrypted.
std::string key_columns(const user_record* u)
{
    const char* fp = u->stream.peer_fingerprint;
    std::string key = fp[0] ? short_fingerprint(fp) : "-";
    // Cut or padded to SHORT_FINGERPRINT_LEN; " private" and " clear  " have the same width, so
    // the columns line up from row to row.
    key.resize(SHORT_FINGERPRINT_LEN, ' ');
    return key + (u->stream.secured ? " private" : " clear  ");
}

}  // namespace

user_record* output_target = nullptr;

int show_main_menu()
{
    if (main_items == 0)
        while (main_menu[main_items].key != '\0')
            ++main_items;
    return show_menu(main_menu, main_items);
}

int show_option_menu()
{
    int n = 0;
    option_menu[n++] = display_line("Options Menu");
    option_menu[n++] = display_line("");
    for (const auto& t : option_toggles) {
        // The asides toggle is left out when the terminal cannot do asides, leaving seven lines.
        if (t.flag == FLAG_ASIDES && !term_does_asides())
            continue;
        const char* text = (def_flags & t.flag) ? t.on_text : t.off_text;
        option_menu[n++] = menu_item{text, option_menu_select, nullptr, nullptr, t.key, false};
    }
    return show_menu(option_menu, n);
}

int show_user_menu(const char* title, void (*action)(user_record* user))
{
    // The title line carries the action in pick, where user_menu_select and update_user_menu find
    // it.
    user_menu[0] = menu_item{title, nullptr, nullptr, action, ' ', false};
    user_menu[1] = display_line("");
    int n = 2;
    for (user_record* u = user_list; u && n < USER_MENU_LINES; u = u->user_next) {
        // Skips the local user and users with no key, since a line is chosen by its key.
        if (u == me || !u->key)
            continue;
        std::snprintf(user_buf[n], USER_BUF_SIZE, "%s", u->full_name ? u->full_name : "");
        user_menu[n] = menu_item{user_buf[n], user_menu_select, nullptr, nullptr,
                                 static_cast<char>(u->key), false};
        ++n;
    }
    // With only the two heading lines there is no one to pick, so the open box is closed and -1
    // returned, and draw_if_open draws nothing.
    if (n > 2)
        return show_menu(user_menu, n);
    kill_menu();
    return -1;
}

int show_user_list()
{
    user_menu[0] = display_line("User List");
    user_menu[1] = display_line("Name            Winsize [My_Size] Software        Key      Stream ");
    user_menu[2] = display_line("");
    int n = 3;
    char name[FIELD_BYTES], soft[FIELD_BYTES], text[32];
    // Connected users come first, then waiting ones; both loops stop at USER_MENU_LINES, so later
    // users are not listed.
    for (user_record* u = connect_list; u && n < USER_MENU_LINES; u = u->next) {
        if (u == me)
            continue;
        software_text(u, text, sizeof text);
        put_field(name, u->full_name);
        put_field(soft, text);
        const param_block& param = u->stream.param;
        // %3.3d pads each size to three digits, so 80 columns show as 080.
        std::snprintf(user_buf[n], USER_BUF_SIZE, "%s %3.3dx%3.3d [%3.3dx%3.3d] %s %s", name,
                      param.cols, param.rows, param.my_cols, param.my_rows, soft,
                      key_columns(u).c_str());
        user_menu[n] = display_line(user_buf[n]);
        ++n;
    }
    for (user_record* u = wait_list; u && n < USER_MENU_LINES; u = u->next) {
        put_field(name, u->full_name);
        put_field(soft, "<unconnected>");
        // A waiting user has no sizes; the run of spaces takes the place of those columns.
        std::snprintf(user_buf[n], USER_BUF_SIZE, "%s                   %s", name, soft);
        user_menu[n] = display_line(user_buf[n]);
        ++n;
    }
    // With nobody listed the box still opens, because the heading lines give it width.
    return show_menu(user_menu, n);
}

int show_error_menu(const char* text, const char* sys_text)
{
    int i = 0;
    // Finds the first empty slot line, stepping over filled slots and display lines; the '\0' line
    // stops the search.
    while (error_menu[i].key != '\0' && !(error_menu[i].fillable && !error_menu[i].item))
        ++i;
    // When the box is full it is left as it is and 0 is returned.
    if (error_menu[i].key == '\0' || error_count + 2 > ERROR_SLOTS)
        return 0;
    const char* texts[2] = {text ? text : "", sys_text ? sys_text : ""};
    for (const char* t : texts) {
        char* slot = error_str[error_count++];
        std::snprintf(slot, ERROR_STR_SIZE, "%s", t);
        error_menu[i++].item = slot;
    }
    return show_menu(error_menu, i);
}

void clear_error_menu()
{
    // Empties every slot so the next error starts at the first pair again; kill_menu calls this
    // unless the error box waits aside.
    if (error_count == 0)
        return;
    error_count = 0;
    for (auto& line : error_menu)
        if (line.fillable)
            line.item = nullptr;
}

void reset_menus()
{
    clear_error_menu();
    output_target = nullptr;
    output_target_id = 0;
}

void update_user_menu()
{
    // Rebuilds the open user menu or user list from the current users; a null pick marks the user
    // list, whose title line has none.
    if (menu_ptr != user_menu)
        return;
    const char* title = user_menu[0].item;
    auto pick = user_menu[0].pick;
    // Take the old box down first so the redraw erases it.
    menu_ptr = nullptr;
    redraw_term(me, 0);
    // If no user is left, show_user_menu closes the box, and update_menu then finds none to draw.
    if (pick)
        show_user_menu(title, pick);
    else
        show_user_list();
    update_menu();
}

void output_user(user_record* user)
{
    // A recording already running is stopped instead, so choosing the user again ends it.
    if (user->out_fd > 0) {
        transcript_stop(user);
        draw_if_open(show_mesg("Output Terminated", nullptr));
        return;
    }
    output_target = user;
    // The id goes with the pointer so output_file_text can tell whether the record still belongs
    // to this user.
    output_target_id = user->user_id;
    if (show_text("Output filename?", output_file_text) == 0)
        update_menu();
    else
        output_target = nullptr;
}

void output_file_text(const char* name)
{
    user_record* target = output_target;
    // Cleared first so one target is used by at most one answer.
    output_target = nullptr;
    if (!target || !still_known(target, output_target_id))
        return;

    const char* reason = nullptr;
    int fd = transcript_open(name, &reason);
    if (fd < 0) {
        if (reason) {
            char text[256];
            std::snprintf(text, sizeof text, "%s: %s", name, reason);
            show_error(text);
        } else {
            // Without a reason only the file name is shown.
            show_error(name);
        }
        return;
    }
    transcript_start(target, fd);
    char note[256];
    std::snprintf(note, sizeof note, "Recording %s to %s", target->full_name ? target->full_name : "",
                  name);
    msg_term(me, note);
}
