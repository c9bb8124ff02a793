// Transcript of a party's window in its output file.
#include "client/screen/transcript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "client/core/error.h"
#include "client/core/user.h"
#include "client/screen/cell.h"
#include "client/screen/region.h"

// Allocated by transcript_start and freed by end_transcript; recording() requires it together with
// an open out_fd and a buffer.
struct transcript_state {
    bool pending = false;   // the party changed the cursor row since it was written
    bool feeding = false;   // inside the party's text
    bool wrapped = false;   // the last line was ended by the right margin
    bool margin = false;    // the next new line is the margin's
    bool margin_space = false;   // ... made by a word wrap
};

namespace {

// Only the first cols cells count, so cells beyond a narrowed region never make a row non-blank.
bool row_blank(const user_record* u, int row)
{
    const cell_t* line = u->window.lines[row];
    for (int c = 0; c < u->window.cols; ++c)
        if (line[c] != BLANK_CELL)
            return false;
    return true;
}

void append_text(std::string& out, const user_record* u, int row, int cols)
{
    const cell_t* line = u->window.lines[row];
    // Trailing blanks are dropped so lines carry no padding; "hi" on an 80-column row writes two
    // characters.
    while (cols > 0 && line[cols - 1] == BLANK_CELL)
        --cols;
    append_cells_utf8(out, line, cols);
}

void append_row(std::string& out, const user_record* u, int row, int cols)
{
    append_text(out, u, row, cols);
    out += '\n';
}

void end_transcript(user_record* u)
{
    // out_fd 0 means no file, so only a descriptor above 0 is closed.
    if (u->out_fd > 0)
        close(u->out_fd);
    u->out_fd = 0;
    delete u->window.script;
    u->window.script = nullptr;
}

// Retries on EINTR and continues after short writes; any other failure, or a write of nothing,
// ends the transcript, so callers must re-check script afterwards.
void write_text(user_record* u, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(u->out_fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            show_error("write to user output file failed");
            end_transcript(u);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void write_cursor_row(user_record* u)
{
    std::string line;
    append_row(line, u, u->window.y, u->window.cols);
    // Cleared before the write, because a failed write deletes the state this points into.
    u->window.script->pending = false;
    write_text(u, line);
}

bool recording(const user_record* u)
{
    // The buffer is required too, since every row helper reads lines.
    return u && u->window.script && u->out_fd > 0 && u->window.lines;
}

}  // namespace

int transcript_open(const char* name, const char** reason)
{
    *reason = nullptr;
    struct stat st;
    // Look before opening: opening a device or a FIFO may itself act.
    if (lstat(name, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        errno = 0;
        *reason = "not a regular file";
        return -1;
    }
    // No O_TRUNC: the file is emptied only after the checks below pass. O_NONBLOCK keeps the open
    // from waiting on a FIFO.
    int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    const char* refused = nullptr;
    // These checks run on the descriptor, so they test the file actually opened, not whatever the
    // name pointed at during lstat.
    if (fstat(fd, &st) != 0)
        refused = "";
    else if (!S_ISREG(st.st_mode))
        refused = "not a regular file";
    else if (st.st_uid != geteuid())
        refused = "belongs to another user";
    else if (((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) || ftruncate(fd, 0) != 0)
        refused = "";
    if (!refused)
        return fd;
    // An empty refusal means a system call failed, so its errno is kept across close; a named
    // refusal returns errno 0 with the reason.
    int err = *refused ? 0 : errno;
    close(fd);
    errno = err;
    *reason = *refused ? refused : nullptr;
    return -1;
}

void transcript_start(user_record* user, int fd)
{
    // A running transcript is finished and closed before the new descriptor replaces it.
    if (user->out_fd > 0)
        transcript_stop(user);
    user->out_fd = fd;
    user->window.script = new transcript_state;
    // Without a buffer, nothing is written yet and recording() stays false until lines exist.
    if (!user->window.lines)
        return;
    std::string text;
    // With a region, rows 0 to y-1 are in order. Otherwise the window is a ring walked modulo
    // win_rows from first_kept_row: with 24 rows, first 20 and y 3, rows 20 to 23 and then rows 0
    // to 2 are written.
    if (user->window.region_on) {
        for (int r = 0; r < user->window.y; ++r)
            append_row(text, user, r, user->window.cols);
    } else {
        int n = user->window.win_rows;
        const int first = first_kept_row(user, n, user->window.win_cols);
        for (int r = first; r != user->window.y; r = (r + 1) % n)
            append_row(text, user, r, user->window.cols);
    }
    // The cursor row is unfinished, so it is only marked; it is written later if it still holds
    // text.
    user->window.script->pending = !row_blank(user, user->window.y);
    if (!text.empty())
        write_text(user, text);
}

void transcript_stop(user_record* user)
{
    if (!user || user->out_fd <= 0)
        return;
    // A changed, non-blank cursor row is written with its line end; otherwise a line left open by
    // the margin gets its end.
    if (recording(user) && user->window.script->pending && !row_blank(user, user->window.y))
        write_cursor_row(user);
    else if (recording(user) && user->window.script->wrapped)
        write_text(user, "\n");
    end_transcript(user);
}

void transcript_feed(user_record* user, bool on)
{
    if (user && user->window.script)
        user->window.script->feeding = on;
}

void transcript_wrote(user_record* user)
{
    // Writing outside a feed (local echo, menus) leaves the state alone; text from the party means
    // the open line now continues in this row, so the row, not a bare line end, will close it.
    if (user->window.script && user->window.script->feeding) {
        user->window.script->pending = true;
        user->window.script->wrapped = false;
    }
}

void transcript_leave(user_record* user)
{
    if (!recording(user) || !user->window.script->pending)
        return;
    // A changed row that ended up blank (for example, erased by a kill) is dropped rather than
    // written as an empty line.
    if (row_blank(user, user->window.y))
        user->window.script->pending = false;
    else
        write_cursor_row(user);
}

// The cursor row as the start or middle of a longer line: no line end; a
// row the margin broke after its last column is kept whole, blanks too.
static void write_continued_row(user_record* u, bool space)
{
    std::string text;
    // A word wrap stands for one blank, so trailing blanks are trimmed and one space is added; a
    // hard margin break keeps all cols cells.
    if (space) {
        append_text(text, u, u->window.y, u->window.cols);
        text += ' ';
    } else {
        append_cells_utf8(text, u->window.lines[u->window.y], u->window.cols);
    }
    u->window.script->pending = false;
    write_text(u, text);
}

void transcript_newline(user_record* user)
{
    transcript_state* t = user->window.script;
    // The margin mark is read and cleared before the recording check, so it applies only to the
    // next new line, even when nothing is written.
    bool margin = t && t->margin;
    if (t)
        t->margin = false;
    if (!recording(user) || !t->feeding)
        return;
    // The row is written without a line end, and wrapped makes the next finished line or
    // transcript_stop supply it.
    if (margin) {
        write_continued_row(user, t->margin_space);
        if (user->window.script)
            user->window.script->wrapped = true;
        return;
    }
    // A blank row is written as an empty line even when unchanged, so the party's blank lines
    // reach the file; a non-blank row written earlier only needs the end of a margin-broken line.
    if (t->pending || row_blank(user, user->window.y))
        write_cursor_row(user);
    else if (t->wrapped)
        write_text(user, "\n");   // the line the margin broke ends
    // Re-checked because write_text may have ended the transcript and deleted the state.
    if (user->window.script)
        user->window.script->wrapped = false;
}

void transcript_margin(user_record* user, bool space)
{
    if (user->window.script) {
        user->window.script->margin = true;
        user->window.script->margin_space = space;
    }
}
