// The curses back end: every open window gets a title row and a share of
// the screen rows, stacked top to bottom; the bottom screen row stays free.
// The keyboard is read from descriptor 0 directly, never through curses.

#include "client/screen/curses_display.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>
#include <string>

#include "client/core/dispatch.h"
#include "client/core/error.h"
#include "client/core/memory.h"
#include "client/core/user.h"
#include "client/screen/cell.h"
#include "client/screen/history.h"
#include "client/screen/overlay.h"
#include "client/screen/region.h"
#include "client/screen/text_chars.h"
#include "client/screen/term_check.h"
#include "client/screen/window.h"

curses_win* win_list = nullptr;

namespace {

constexpr int KEYBOARD_BUF_SIZE = 4096;
constexpr tcflag_t LINE_END_BITS = ICRNL | INLCR | IGNCR;

unsigned char key_buf[KEYBOARD_BUF_SIZE];
SCREEN* curses_screen = nullptr;
bool curses_on = false;
// The terminal shrank below what the open windows need: the windows are
// taken off the screen until it grows again.
bool too_small = false;
bool have_tty_modes = false;
bool staged = false;   // windows staged by stage_curses, not yet on the screen
tcflag_t start_line_ends = 0;   // the terminal's own line-end translation
// Colours of cells, started on first use (see colour_pair).
bool colours_started = false;
bool colours_usable = false;
std::map<std::uint32_t, short> colour_pairs;   // fg << 16 | bg -> curses pair

// Peers' windows whose drawing waits for the end of a burst: the rows to
// draw from the buffer, and the row the operations are at.
struct deferred_rows {
    std::vector<bool> rows;
    int row = 0;
};
bool holding = false;
std::unordered_map<const user_record*, deferred_rows> deferred;
// The entry of `deferred` found last, looked up at every operation of a
// burst; forgotten whenever an entry goes.
const user_record* last_owner = nullptr;
deferred_rows* last_deferral = nullptr;

void forget_deferral(const user_record* user)
{
    deferred.erase(user);
    last_owner = nullptr;
    last_deferral = nullptr;
}

WINDOW* cwin_of(const user_record* user)
{
    return user && user->window.win ? user->window.win->cwin : nullptr;
}

int count_wins()
{
    int n = 0;
    for (curses_win* w = win_list; w; w = w->next_win)
        ++n;
    return n;
}

bool no_room_for(int n)
{
    return (LINES - 1) / n <= 2;
}

// Deletes the curses window of every record; returns how many there are.
int delete_wins()
{
    int n = 0;
    for (curses_win* w = win_list; w; w = w->next_win) {
        if (w->cwin)
            delwin(w->cwin);
        w->cwin = nullptr;
        ++n;
    }
    return n;
}

void draw_title(const curses_win* w)
{
    if (w->top < 1 || w->text_cols < 1)
        return;
    char* row = static_cast<char*>(get_mem(TITLE_ROW_BYTES(w->text_cols)));
    std::string title = w->title;
    if (w->owner->stream.secured && w->owner->fd > 0)
        title = title + " " + PRIVATE_MARK;
    if (const char* mark = history_marker(w->owner))
        title = title + "  " + mark;
    title_row_text(row, w->text_cols, title.c_str());
    mvwaddstr(stdscr, w->top - 1, w->left, row);
    free(row);
}

// Puts the terminal's cursor back into the local window (or on its menu),
// where the user types.
void park_cursor()
{
    if (WINDOW* cw = cwin_of(me))
        wrefresh(cw);
}

void show_too_small()
{
    wclear(stdscr);
    mvwaddnstr(stdscr, 0, 0, "[Terminal too small]", COLS);
    wrefresh(stdscr);
}

void make_win(curses_win* w, int rows, int cols, int top, int left)
{
    WINDOW* c = newwin(rows, cols, top, left);
    if (!c) {
        // Report after the screen is gone, so the text is seen on stderr.
        int err = errno;
        end_term();
        errno = err;
        show_error("make_win: newwin() failed");
        bail(4);
    }
    w->cwin = c;
    w->text_rows = rows;
    w->text_cols = cols;
    w->top = top;
    w->left = left;
    scrollok(c, FALSE);
    wmove(c, 0, 0);
}

// Until its screen has been left once and resumed, ncurses writes its
// output at every cursor motion of an update (about one write per row);
// after that an update is one write. Done before anything is drawn and
// before the keyboard modes are set, which the resumption would undo.
void leave_and_resume()
{
    endwin();
    doupdate();
}

void set_line_ends(bool translate)
{
    termios t;
    if (!have_tty_modes || tcgetattr(0, &t) < 0)
        return;
    t.c_iflag &= ~LINE_END_BITS;
    if (translate)
        t.c_iflag |= start_line_ends;
    tcsetattr(0, TCSANOW, &t);
}

// Lays out every window for h screen rows each (the last takes the rest).
void lay_out(int h)
{
    too_small = false;
    wclear(stdscr);
    wrefresh(stdscr);
    int top = 0;
    for (curses_win* w = win_list; w; w = w->next_win, top += h) {
        int rows = w->next_win ? h - 1 : LINES - top - 2;
        make_win(w, rows, COLS, top + 1, 0);
        user_record* u = w->owner;
        bool same = u->window.win_rows == rows && u->window.win_cols == COLS;
        resize_win(u, rows, COLS);
        if (same)
            redraw_term(u, 0);
        draw_title(w);
        wrefresh(stdscr);
        wrefresh(w->cwin);
    }
    park_cursor();
}

void curses_redraw()
{
    int n = delete_wins();
    if (n == 0) {
        wclear(stdscr);
        wrefresh(stdscr);
        return;
    }
    if (no_room_for(n)) {
        if (too_small) {   // still waiting for the terminal to grow
            show_too_small();
            return;
        }
        end_term();
        errno = 0;
        show_error("curses_redraw: window size too small");
        bail(4);
    }
    lay_out((LINES - 1) / n);
}

}  // namespace

int title_row_text(char* out, int width, const char* title)
{
    if (width <= 0) {
        out[0] = '\0';
        return 0;
    }
    int len = text_columns(title);
    int half = width > len ? (width - len) / 2 : 0;
    int pos = 0;     // columns
    int bytes = 0;
    auto put = [&](char32_t c, int w) {
        if (pos + w <= width) {
            bytes += text_char_utf8(c, out + bytes);
            pos += w;
        }
    };
    for (int i = 0; i < half - 2; ++i)
        put('-', 1);
    if (half > 1) {
        put('=', 1);
        put(' ', 1);
    }
    for (const char* p = title; char32_t c = next_text_char(&p);) {
        int w = text_char_width(c);
        if (w < 0 || pos + w > width)
            break;
        if (w > 0)
            put(c, w);
    }
    if (half > 1) {
        put(' ', 1);
        put('=', 1);
    }
    while (pos < width)
        put('-', 1);
    out[bytes] = '\0';
    return bytes;
}

void init_curses()
{
    termios t;
    have_tty_modes = tcgetattr(0, &t) == 0;
    if (have_tty_modes)
        start_line_ends = t.c_iflag & LINE_END_BITS;

    if (curses_screen && !curses_on) {
        delscreen(curses_screen);
        curses_screen = nullptr;
    }
    if (const char* why = terminal_unfit()) {
        std::fprintf(stderr, "murmo: %s\n", why);
        bail(4);
    }
    curses_screen = newterm(nullptr, stdout, stdin);
    if (!curses_screen) {
        errno = 0;
        show_error("init_curses: initscr() failed");
        bail(4);
    }
    set_term(curses_screen);
    leave_and_resume();
    colours_started = colours_usable = false;
    colour_pairs.clear();
    typeahead(-1);   // the keyboard is ours: never hold output back for it
    set_cooked_curses();
    wclear(stdscr);
    wrefresh(stdscr);
    win_list = nullptr;
    too_small = false;
    curses_on = true;
    add_fd(0, read_keyboard);
}

void end_curses()
{
    if (!curses_on)
        return;
    wmove(stdscr, LINES - 1, 0);
    wclrtoeol(stdscr);
    wrefresh(stdscr);
    endwin();
    curses_on = false;
}

static void drop_keys(user_record*, unsigned char*, int) {}

void (*keyboard_sink)(user_record* user, unsigned char* data, int n) = drop_keys;

void read_keyboard(int fd)
{
    ssize_t n = read(fd, key_buf, sizeof key_buf);
    if (n == 0)
        bail(0);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        int err = errno;
        end_term();
        errno = err;
        show_error("read_keyboard: read failed");
        bail(4);
    }
    // A paste is shown one frame at a time; typed keys show at once.
    const bool paste = bulk_read_term(fd, n);
    hold_flush_term(paste);
    keyboard_sink(me, key_buf, static_cast<int>(n));
    hold_flush_term(false);
    end_read_term(paste);
}

void follow_terminal_size()
{
    if (display_kind == DISPLAY_CURSES)
        resize_curses();
}

void resize_curses()
{
    if (!curses_on)
        return;
    winsize ws;
    if (ioctl(1, TIOCGWINSZ, &ws) < 0 && ioctl(0, TIOCGWINSZ, &ws) < 0)
        return;
    if (ws.ws_row == 0 || ws.ws_col == 0)
        return;
    int n = delete_wins();
    resizeterm(ws.ws_row, ws.ws_col);
    if (n > 0 && no_room_for(n)) {
        // Keep the conversation going and wait for a bigger terminal.
        too_small = true;
        show_too_small();
        return;
    }
    too_small = false;
    curses_redraw();
}

void redisplay_curses()
{
    if (!curses_on)
        return;
    if (too_small) {
        show_too_small();
        return;
    }
    wclear(stdscr);
    wrefresh(stdscr);
    for (curses_win* w = win_list; w; w = w->next_win) {
        if (!w->cwin)
            continue;
        redraw_term(w->owner, 0);
        draw_title(w);
        wrefresh(stdscr);
        wrefresh(w->cwin);
    }
    park_cursor();
}

void set_cooked_curses()
{
    noraw();
    cbreak();
    noecho();
    set_line_ends(true);
}

void set_raw_curses()
{
    raw();
    noecho();
    set_line_ends(false);
}

int open_curses(user_record* user, const char* title)
{
    int n = count_wins();
    if (no_room_for(n + 1))
        return -1;
    curses_win* w = static_cast<curses_win*>(get_mem(sizeof(curses_win)));
    std::memset(w, 0, sizeof *w);
    w->owner = user;
    w->title = str_copy(title ? title : "");
    curses_win** tail = &win_list;
    while (*tail)
        tail = &(*tail)->next_win;
    *tail = w;
    user->window.win = w;
    curses_redraw();
    return 0;
}

void close_curses(user_record* user)
{
    forget_deferral(user);
    curses_win** link = &win_list;
    while (*link && (*link)->owner != user)
        link = &(*link)->next_win;
    curses_win* w = *link;
    if (!w) {
        errno = 0;
        show_error("close_curses: user not found");
        return;
    }
    *link = w->next_win;
    if (w->cwin)
        delwin(w->cwin);
    free(w->title);
    free(w);
    user->window.win = nullptr;
    curses_redraw();
}

const char* title_curses(const user_record* user)
{
    return user && user->window.win && user->window.win->title ? user->window.win->title : "";
}

void retitle_curses(user_record* user, const char* title)
{
    curses_win* w = user ? user->window.win : nullptr;
    if (!w)
        return;
    char* copy = str_copy(title ? title : "");
    free(w->title);
    w->title = copy;
    if (!curses_on || too_small || !w->cwin)
        return;
    draw_title(w);
    wrefresh(stdscr);
    park_cursor();
}

namespace {

// --- colours and attributes ---------------------------------------------
// Colours start with the first cell that has one, so that a conversation
// without colours sends the terminal nothing new. Each pair of colours gets
// a curses pair on first use; when the terminal has none left (or no
// colours at all) the text is drawn in the default colours.


void start_colours()
{
    colours_started = true;
    if (!has_colors() || start_color() != OK)
        return;
    use_default_colors();
    colours_usable = true;
}

// A colour of the 256 (-1 the default) as one the terminal has: the
// bright ones fall to the basic ones, the rest of the 256 to the nearest
// basic one.
short terminal_colour(int c)
{
    if (c < 0 || c < COLORS)
        return static_cast<short>(c);
    if (c < 16)
        return static_cast<short>(c - 8);
    int r, g, b;
    if (c >= 232) {
        r = g = b = c >= 244;
    } else {
        int k = c - 16;
        r = k / 36 >= 3, g = (k / 6) % 6 >= 3, b = k % 6 >= 3;
    }
    return static_cast<short>(r | (g << 1) | (b << 2));
}

short colour_pair(const cell_style& s)
{
    if (s.fg == 0 && s.bg == 0)
        return 0;
    if (!colours_started)
        start_colours();
    if (!colours_usable)
        return 0;
    std::uint32_t key = (std::uint32_t{s.fg} << 16) | s.bg;
    auto it = colour_pairs.find(key);
    if (it != colour_pairs.end())
        return it->second;
    int n = static_cast<int>(colour_pairs.size()) + 1;
    if (n >= COLOR_PAIRS || n > SHRT_MAX)
        return 0;
    short pair = static_cast<short>(n);
    if (init_pair(pair, terminal_colour(s.fg - 1), terminal_colour(s.bg - 1)) != OK)
        pair = 0;
    colour_pairs.emplace(key, pair);
    return pair;
}

attr_t style_attrs(const cell_style& s)
{
    attr_t a = A_NORMAL;
    if (s.attrs & STYLE_BOLD)
        a |= A_BOLD;
    if (s.attrs & STYLE_UNDERLINE)
        a |= A_UNDERLINE;
    if (s.attrs & STYLE_REVERSE)
        a |= A_REVERSE;
    return a;
}

// Draws a cell holding more than plain ASCII: its base and marks as one
// curses character, in its style. Returns the columns it takes.
int add_styled_curses(WINDOW* cw, cell_t c)
{
    char32_t cps[MAX_MARKS + 1];
    int n = cell_chars(c, cps, MAX_MARKS + 1);
    if (n == 0)
        return 0;
    wchar_t text[MAX_MARKS + 2];
    for (int i = 0; i < n; ++i)
        text[i] = static_cast<wchar_t>(cps[i]);
    text[n] = L'\0';
    cell_style s = style_of(c);
    cchar_t cc;
    if (setcchar(&cc, text, style_attrs(s), colour_pair(s), nullptr) == OK)
        wadd_wch(cw, &cc);
    return cell_width(c) == 2 ? 2 : 1;
}

// --- bursts ----------------------------------------------------------------

// The deferral of a window while a burst is held (made at its first
// operation), or null: then operations draw at once.
deferred_rows* deferral(const user_record* user, WINDOW* cw)
{
    if (!holding)
        return nullptr;
    if (user == last_owner)
        return last_deferral;
    auto [it, made] = deferred.try_emplace(user);
    if (made) {
        it->second.rows.assign(static_cast<std::size_t>(getmaxy(cw)), false);
        it->second.row = getcury(cw);
    }
    last_owner = user;
    last_deferral = &it->second;
    return last_deferral;
}

// Notes the current row while deferred; false when the caller must draw.
bool defer_row(const user_record* user, WINDOW* cw)
{
    deferred_rows* d = deferral(user, cw);
    if (!d)
        return false;
    if (d->row >= 0 && d->row < static_cast<int>(d->rows.size()))
        d->rows[d->row] = true;
    return true;
}

// Draws buffer row r as it stands: runs of plain ASCII at once, any other
// cell by itself (the right half of a wide character with its left).
void draw_buffer_row(WINDOW* cw, const user_record* u, int r)
{
    static std::vector<chtype> run;
    const cell_t* line = u->window.lines[r];
    int cols = u->window.win_cols < getmaxx(cw) ? u->window.win_cols : getmaxx(cw);
    run.resize(static_cast<std::size_t>(cols));
    for (int c = 0; c < cols;) {
        int start = c, k = 0;
        while (c < cols && line[c] < 0x80)
            run[k++] = line[c++];
        if (k > 0) {
            wmove(cw, r, start);
            waddchnstr(cw, run.data(), k);
        }
        if (c < cols) {
            if (line[c] != WIDE_TAIL) {
                wmove(cw, r, c);
                add_styled_curses(cw, line[c]);
            }
            ++c;
        }
    }
}

// The rows a burst changed, drawn from the buffer; the cursor to the
// record's.
void draw_deferred(user_record* user, WINDOW* cw)
{
    auto it = deferred.find(user);
    if (it == deferred.end())
        return;
    const std::vector<bool>& rows = it->second.rows;
    if (user->window.lines) {
        int n = std::min({static_cast<int>(rows.size()), static_cast<int>(user->window.win_rows),
                          getmaxy(cw)});
        for (int r = 0; r < n; ++r)
            if (rows[r])
                draw_buffer_row(cw, user, r);
        wmove(cw, user->window.y, user->window.x);
    }
    forget_deferral(user);
    // A box is drawn over the local window, not kept in its buffer.
    if (user == me && overlay_hooks.box_open())
        overlay_hooks.draw_box();
}

}  // namespace

void addch_curses(user_record* user, int c)
{
    WINDOW* cw = cwin_of(user);
    if (!cw || defer_row(user, cw))
        return;
    int y, x;
    getyx(cw, y, x);
    int w = 1;
    if (c < 0x80)
        waddch(cw, static_cast<chtype>(c));
    else
        w = add_styled_curses(cw, static_cast<cell_t>(c));
    if (x + w >= getmaxx(cw))   // never wrap past the last column
        wmove(cw, y, getmaxx(cw) - 1);
}

// A run of ASCII stored straight into the window's cells: much cheaper
// than waddch, which weighs every byte as a possible multibyte character.
// A style whose colour pair does not fit a chtype goes the slow way.
void addstr_curses(user_record* user, const unsigned char* text, int n, cell_t style)
{
    WINDOW* cw = cwin_of(user);
    if (!cw || n <= 0 || defer_row(user, cw))
        return;
    cell_style s = style_of(style);
    short pair = style ? colour_pair(s) : 0;
    if (pair > 255) {
        for (int i = 0; i < n; ++i)
            add_styled_curses(cw, text[i] | style);
        return;
    }
    chtype look = style ? (style_attrs(s) | COLOR_PAIR(pair)) : 0;
    chtype run[KEYBOARD_BUF_SIZE];
    int y, x;
    getyx(cw, y, x);
    for (int done = 0; done < n;) {
        int k = n - done < KEYBOARD_BUF_SIZE ? n - done : KEYBOARD_BUF_SIZE;
        for (int i = 0; i < k; ++i)
            run[i] = text[done + i] | look;
        waddchnstr(cw, run, k);
        done += k;
        x += k;
        wmove(cw, y, x < getmaxx(cw) ? x : getmaxx(cw) - 1);
    }
}

void cursor_curses(user_record* user, bool shown)
{
    if (user == me && curses_on)
        curs_set(shown ? 1 : 0);
}

void retitle_curses(user_record* user)
{
    if (!user || !user->window.win || !user->window.win->cwin || too_small)
        return;
    draw_title(user->window.win);
    wnoutrefresh(stdscr);
    wnoutrefresh(user->window.win->cwin);
    if (WINDOW* cw = cwin_of(me))
        wnoutrefresh(cw);
    doupdate();
}

void move_curses(user_record* user, int row, int col)
{
    WINDOW* cw = cwin_of(user);
    if (!cw)
        return;
    if (deferred_rows* d = deferral(user, cw))
        d->row = row;
    else
        wmove(cw, row, col);
}

void clreol_curses(user_record* user)
{
    WINDOW* cw = cwin_of(user);
    if (cw && !defer_row(user, cw))
        wclrtoeol(cw);
}

void clreos_curses(user_record* user)
{
    WINDOW* cw = cwin_of(user);
    if (!cw)
        return;
    if (deferred_rows* d = deferral(user, cw)) {
        for (int r = d->row; r < static_cast<int>(d->rows.size()); ++r)
            d->rows[r] = true;
        return;
    }
    wclrtobot(cw);
}

void scroll_curses(user_record* user)
{
    WINDOW* cw = cwin_of(user);
    if (!cw)
        return;
    auto pending = deferred.find(user);
    if (pending != deferred.end()) {   // rows waiting to be drawn would move
        pending->second.rows.assign(pending->second.rows.size(), true);
        return;
    }
    scrollok(cw, TRUE);
    scroll(cw);
    scrollok(cw, FALSE);
    wmove(cw, user->window.win_rows - 1, 0);
    wclrtoeol(cw);
    wmove(cw, user->window.y, user->window.x);
}

void flush_curses(user_record* user)
{
    WINDOW* cw = cwin_of(user);
    if (!cw)
        return;
    draw_deferred(user, cw);
    wrefresh(cw);
    staged = !deferred.empty();   // other windows' bursts still wait
}

void stage_curses(user_record* user)
{
    WINDOW* cw = cwin_of(user);
    if (!cw)
        return;
    if (!deferral(user, cw)) {
        draw_deferred(user, cw);
        wnoutrefresh(cw);
    }
    staged = true;
}

void update_curses()
{
    if (!staged || !curses_on)
        return;
    staged = false;
    while (!deferred.empty()) {
        user_record* u = const_cast<user_record*>(deferred.begin()->first);
        WINDOW* cw = cwin_of(u);
        if (cw)
            draw_deferred(u, cw);
        else
            forget_deferral(u);
        if (cw)
            wnoutrefresh(cw);
    }
    doupdate();
}

void hold_curses(bool held)
{
    holding = held;
    // Rows of a burst may still wait to be drawn when operations draw at
    // once again, or when another burst begins: both go on from the
    // buffer's cursor, not from where the last burst left the window's.
    for (auto& [user, d] : deferred) {
        d.row = user->window.y;
        WINDOW* cw = held ? nullptr : cwin_of(user);
        if (cw)
            wmove(cw, user->window.y, user->window.x);
    }
}

bool touch_curses(user_record* user, int row)
{
    WINDOW* cw = cwin_of(user);
    deferred_rows* d = cw ? deferral(user, cw) : nullptr;
    if (!d)
        return false;
    for (int r = row < 0 ? 0 : row; r < static_cast<int>(d->rows.size()); ++r)
        d->rows[r] = true;
    return true;
}
