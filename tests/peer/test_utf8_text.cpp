// A party's UTF-8 text through the interpreter and the local keyboard.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/user.h"
#include "client/menus/command_runner.h"
#include "client/screen/interpreter.h"
#include "client/peer/keyboard.h"
#include "client/peer/peer_stream.h"
#include "client/screen/cell.h"
#include "client/screen/window.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"
#include "support/utf8_locale.h"

namespace {

// Expected rows splice this in by adjacent string literals, as in {"a" MARK "b"}.
#define MARK "\xef\xbf\xbd"   // U+FFFD, the replacement mark

// Hands all the bytes to show_input in a single call as a peer's received text; tests that split
// input call this once per piece.
void feed(user_record* u, const std::string& bytes)
{
    show_input(u, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<int>(bytes.size()));
}

// The UTF-8 locale is entered before the window is made and left only after the fixture is reset,
// so every window here lives entirely under that locale.
class Utf8Text : public ::testing::Test {
protected:
    user_record* peer = nullptr;

    // Replaces the fixture's window with a rows x cols one and a fresh peer, then clears the
    // recorder's calls so display checks start from this window.
    void make(int rows, int cols)
    {
        fixture_reset(rows, cols);
        peer = fixture_peer("bob", 0);
        recorder().clear_calls();
    }
    void SetUp() override
    {
        enter_utf8_locale();
        make(4, 10);
    }
    void TearDown() override
    {
        fixture_reset();
        leave_utf8_locale();
    }
    // Only the first count rows, so a table case lists just the rows it cares about.
    std::vector<std::string> rows(int count) const
    {
        std::vector<std::string> v;
        for (int r = 0; r < count; ++r)
            v.push_back(buffer_row(peer, r));
        return v;
    }
    // Checks every window row, not only the listed ones, so a stray drawing on any other row also
    // fails.
    void expect_display_matches() const
    {
        for (int r = 0; r < peer->window.win_rows; ++r)
            EXPECT_EQ(recorder().row_text(peer, r), buffer_row(peer, r)) << "row " << r;
    }
};

using rows_t = std::vector<std::string>;

// One table row: cols sets the window width (the height is always 4), flags go to the peer, and y,
// x is the cursor expected after the input.
struct TextCase {
    const char* name;
    int cols;
    std::uint32_t flags;
    std::string input;
    rows_t rows;   // the first rows of the window
    int y, x;
};

class Text : public Utf8Text, public ::testing::WithParamInterface<TextCase> {};

TEST_P(Text, IsShownAsCharacters)
{
    const TextCase& c = GetParam();
    make(4, c.cols);
    peer->flags = c.flags;
    feed(peer, c.input);
    // Buffer rows come back with trailing blanks cut, so "caf" in a 10-column window compares
    // equal.
    EXPECT_EQ(rows(static_cast<int>(c.rows.size())), c.rows);
    EXPECT_EQ(peer->window.y, c.y);
    EXPECT_EQ(peer->window.x, c.x);
    expect_display_matches();
}

const std::uint32_t WRAP = FLAG_WRAP;

// Worked case wide_fills_last_columns: eight letters use columns 0-7, the wide character takes 8
// and 9, so 'x' starts row 1 and the cursor ends at (1,1). In wide_does_not_fit_at_margin nine
// letters leave only column 9, so the wide character moves whole to row 1, ending at (1,2). Each
// test is named by its case name, so names must stay unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, Text,
    ::testing::Values(
        TextCase{"two_byte", 10, 0, "café", {"café"}, 0, 4},
        TextCase{"three_byte", 10, 0, "5 €", {"5 €"}, 0, 3},
        TextCase{"four_byte", 10, 0, "\xf0\x9d\x84\x9e!", {"\xf0\x9d\x84\x9e!"}, 0, 2},
        TextCase{"wide", 10, 0, "日本語", {"日本語"}, 0, 6},
        TextCase{"wide_fills_last_columns", 10, 0, "abcdefgh日x", {"abcdefgh日", "x"}, 1, 1},
        TextCase{"wide_does_not_fit_at_margin", 10, 0, "abcdefghi日", {"abcdefghi", "日"}, 1,
                 2},
        TextCase{"wide_does_not_fit_with_wrap", 10, WRAP, "abcdefghi日", {"abcdefghi", "日"},
                 1, 2},
        TextCase{"wrap_moves_wide_word", 20, WRAP, "abcdefghijklm 日本語",
                 {"abcdefghijklm", "日本語"}, 1, 6},
        TextCase{"wrap_moves_accented_word", 10, WRAP, "abcdef ézq", {"abcdef", "ézq"}, 1, 3},
        TextCase{"erase_two_byte", 10, 0, "café\xfe", {"caf"}, 0, 3},
        TextCase{"erase_wide", 10, 0, "日本\xfe", {"日"}, 0, 2},
        TextCase{"erase_with_mark", 10, 0, "ae\xcc\x81\xfe", {"a"}, 0, 1},
        TextCase{"word_erase_mixed", 20, 0, "ab 日本é\x17", {"ab"}, 0, 3},
        TextCase{"combining_mark", 10, 0, "e\xcc\x81t\xc3\xa9", {"e\xcc\x81té"}, 0, 3},
        TextCase{"two_marks", 10, 0, "a\xcc\x81\xcc\xa3", {"a\xcc\x81\xcc\xa3"}, 0, 1},
        TextCase{"mark_on_wide", 10, 0, "日\xe3\x82\x99", {"日\xe3\x82\x99"}, 0, 2},
        TextCase{"mark_alone_at_start", 10, 0, "\xcc\x81" "a", {"a"}, 0, 1},
        TextCase{"mark_after_line_break", 10, 0, "abcdefghie\xcc\x81", {"abcdefghie\xcc\x81"},
                 1, 0},
        TextCase{"mark_after_newline_dropped", 10, 0, "e\n\xcc\x81x", {"e", "x"}, 1, 1},
        // Malformed text: one replacement mark for each broken sequence and
        // each byte that starts none.
        TextCase{"overlong_forms", 10, 0, "a\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf" "b",
                 {"a" MARK MARK MARK MARK "b"}, 0, 6},
        TextCase{"surrogate_and_beyond_range", 10, 0, "\xed\xa0\x80" "c\xf4\x90\x80\x80" "d",
                 {MARK "c" MARK "d"}, 0, 4},
        TextCase{"c1_controls", 10, 0, "\xc2\x85x\xc2\x9by", {"xy"}, 0, 2},
        // Direction overrides, isolates and marks cannot reorder the line.
        TextCase{"direction_controls", 10, 0,
                 "a\xe2\x80\xae" "b\xe2\x81\xa6" "c\xe2\x80\x8f" "d", {"a?b?c?d"}, 0, 7},
        TextCase{"unassigned_is_a_question_mark", 10, 0, "a\xcd\xb8" "b", {"a?b"}, 0, 3},
        TextCase{"stray_and_cut_sequences", 10, 0, "\x80g\xe2\x82h\xf8i", {MARK "g" MARK "h" MARK "i"}, 0, 6},
        TextCase{"cut_sequence_then_erase", 10, 0, "ab\xe2\x82\xfe", {"ab"}, 0, 2},
        TextCase{"cut_sequence_then_escape", 10, 0, "abc\xc3\x1b[Dx", {"abcx"}, 0, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Utf8Text, CharacterSplitAcrossCallsIsShownOnce)
{
    // Fed one byte per call, so every multi-byte character is split across calls; the cursor ends
    // at 5 because the wide character takes two columns and the other three one each.
    const std::string text = "日€é\xf0\x9d\x84\x9e";
    for (char b : text)
        feed(peer, std::string(1, b));
    EXPECT_EQ(buffer_row(peer, 0), text);
    EXPECT_EQ(peer->window.x, 5);
    expect_display_matches();
}

TEST_F(Utf8Text, MarkJoinsACharacterThatScrolledUp)
{
    make(2, 10);
    peer->flags = FLAG_SCROLL;
    // The ten digits fill row 0, and filling the ten columns of row 1 scrolls the window, so
    // "abcdefghie" ends on row 0 and the trailing mark must join that 'e' instead of starting the
    // blank row.
    feed(peer, "0123456789\nabcdefghie\xcc\x81");
    EXPECT_EQ(rows(2), (rows_t{"abcdefghie\xcc\x81", ""}));
    expect_display_matches();
}

TEST_F(Utf8Text, SequencesStillCountColumns)
{
    // Positions in sequences are columns: position 3 of row 1 is the left half of 本, so X replaces
    // the whole wide character, and erasing from position 6 touches only blanks, leaving "日X".
    feed(peer, "日本\x1b[1;3HX\x1b[1;6H\x1b[K");
    EXPECT_EQ(buffer_row(peer, 0), "日X");
    // Inserting two blanks at home shifts 日 and X right by whole columns.
    feed(peer, "\r本\x1b[H\x1b[2@");
    EXPECT_EQ(buffer_row(peer, 0), "  日X");
    EXPECT_EQ(buffer_row(peer, 1), "本");
    expect_display_matches();
}

// Every right half follows a double-width character and every double-width
// character has its right half.
::testing::AssertionResult cells_whole(const user_record* u)
{
    for (int r = 0; r < u->window.win_rows; ++r) {
        const cell_t* line = u->window.lines[r];
        for (int c = 0; c < u->window.win_cols; ++c) {
            bool tail = line[c] == WIDE_TAIL;
            // A right half fails at column 0 or after any cell that is not double width.
            if (tail && (c == 0 || cell_width(line[c - 1]) != 2))
                return ::testing::AssertionFailure() << "lone right half at " << r << "," << c;
            // A double-width cell fails in the last column, where its right half would fall
            // outside the row.
            if (!tail && cell_width(line[c]) == 2 &&
                (c + 1 >= u->window.win_cols || line[c + 1] != WIDE_TAIL))
                return ::testing::AssertionFailure() << "lone left half at " << r << "," << c;
        }
    }
    return ::testing::AssertionSuccess();
}

// Random mixes of characters, edit keys and sequences, fed in random
// pieces, must keep every character whole and the display equal to the
// buffer.
TEST_F(Utf8Text, MixedInputKeepsCellsWholeAndTheDisplayTrue)
{
    // Whole characters, a lone mark, a cut lead pair, a stray continuation byte, edit bytes and
    // cursor, erase, insert, delete, scroll and scroll-region sequences, so pieces can end inside
    // any of them.
    const std::vector<std::string> tokens = {
        "a", "b", " ", "é", "€", "日", "本", "\xcc\x81", "\xf0\x9d\x84\x9e", "\n", "\r", "\t",
        "\b", "\xfe", "\x17", "\x15", "\xe6\x97", "\x80", "\x1b[2@", "\x1b[P", "\x1b[3P", "\x1b[K",
        "\x1b[J", "\x1b[L", "\x1b[M", "\x1b[2;5H", "\x1b[1;10H", "\x1b[C", "\x1b[D", "\x1bS",
        "\x1bM", "\x1b[2;4r", "\x1b[r"};
    const std::uint32_t flag_sets[] = {0, FLAG_WRAP, FLAG_SCROLL, FLAG_SCROLL | FLAG_WRAP,
                                       FLAG_RAW | FLAG_SCROLL};
    for (unsigned seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Seeding from the loop counter makes each failure reproducible from the seed in the
        // trace.
        std::mt19937 rng(seed);
        make(5, 11);
        // seed % 5 cycles through the five flag sets, so each set gets 30 of the 150 seeds.
        peer->flags = flag_sets[seed % 5];
        std::string text;
        for (int i = 0; i < 300; ++i)
            text += tokens[rng() % tokens.size()];
        for (std::size_t at = 0; at < text.size();) {
            // Pieces of 1 to 9 bytes, so characters and sequences are often split across
            // show_input calls.
            std::size_t n = 1 + rng() % 9;
            feed(peer, text.substr(at, n));
            at += n;
            // Wholeness is checked after every piece; the display and the cursor only once all the
            // text is in.
            ASSERT_TRUE(cells_whole(peer)) << "after byte " << at;
        }
        for (int r = 0; r < peer->window.win_rows; ++r)
            ASSERT_EQ(recorder().row_text(peer, r), buffer_row(peer, r)) << "row " << r;
        // at() fails with an exception if the recorder holds no window for the peer.
        const auto& w = recorder().windows.at(peer);
        ASSERT_EQ(w.cur_y, peer->window.y);
        ASSERT_EQ(w.cur_x, peer->window.x);
    }
}

// Outside a UTF-8 locale every character above ASCII is one '?', whether
// it came as UTF-8 or as one byte of an 8-bit set; edit bytes keep their
// meaning, and controls and bytes that are never text show nothing.
TEST(AsciiLocale, CharactersAboveAsciiShowAsQuestionMarks)
{
    struct case_ {
        const char* what;
        std::string input;
        std::string row;
    } cases[] = {
        {"utf-8", "Caf\xc3\xa9 cr\xc3\xa8me \xe6\x97\xa5\xf0\x9d\x84\x9e!", "Caf? cr?me ?" "?!"},
        {"latin-1", "Caf\xe9 cr\xe8me", "Caf? cr?me"},
        {"cut sequence before ascii and escape", "a\xe2\x82" "b\xc3\x1b[Dx", "a?bx"},
        {"erase takes a whole character", "caf\xc3\xa9\xfe!", "caf!"},
        {"controls and non-text bytes", "a\xc2\x85\x80\x9f\xff" "b", "ab"},
    };
    // There is no fixture here, so the test leaves the UTF-8 locale itself, and each case resets
    // to a 4x20 window.
    leave_utf8_locale();
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        fixture_reset(4, 20);
        user_record* peer = fixture_peer("bob", 0);
        feed(peer, c.input);
        EXPECT_EQ(buffer_row(peer, 0), c.row);
        // Every expected row is ASCII, so its byte length equals the cursor column.
        EXPECT_EQ(peer->window.x, static_cast<int>(c.row.size()));
    }
    fixture_reset();
}

// The keyboard: typed characters go out as typed and show as characters.
class Utf8Keyboard : public Utf8Text {
protected:
    std::vector<int> fds;

    void SetUp() override
    {
        // The base SetUp makes a 4x10 peer window; the fixture is then reset at 4x20 with no peer,
        // leaving peers to wire().
        Utf8Text::SetUp();
        fixture_reset(4, 20);
        // 0x7F becomes the local erase key, the last byte typed in the test below.
        me->term_erase = 0x7F;
    }
    void TearDown() override
    {
        Utf8Text::TearDown();
        for (int fd : fds)
            close(fd);
    }
    // The user gets sv[0], registered by fd and in the connect list, while the test keeps sv[1] to
    // read what was sent; TearDown closes only the test's ends.
    int wire(const char* name, int version_major)
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        fds.push_back(sv[1]);
        user_record* u = fixture_peer(name, version_major);
        u->fd = sv[0];
        fd_to_user[sv[0]] = u;
        push_connect_list(u);
        return sv[1];
    }
    static std::string received(int fd)
    {
        std::string out;
        char buf[512];
        ssize_t n;
        // Non-blocking reads drain only what is already queued and stop at the first empty or
        // failing read, so sends must have completed within type().
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
    // keys is taken by value to give my_input a mutable buffer.
    void type(std::string keys)
    {
        my_input(me, reinterpret_cast<unsigned char*>(keys.data()), static_cast<int>(keys.size()));
    }
};

TEST_F(Utf8Keyboard, TypedCharactersAreSentAsTypedAndShownWhole)
{
    int murmo = wire("bob", 3);
    int talk = wire("tom", 0);
    // A paste split in the middle of a character, then an erase.
    type("café €, 日\xe6");
    // The paste split a character after its first byte; this call completes it and then sends
    // 0x7F, which erases the whole wide character from the screen, leaving x at 10: eight narrow
    // columns plus 日's two.
    type("\x9c\xac\x7f");
    EXPECT_EQ(buffer_row(me, 0), "café €, 日");
    EXPECT_EQ(me->window.x, 10);
    // Both peers receive the completed character followed by one erase: the version-3 peer as
    // 0xFE, the version-0 peer as PLAIN_TALK_ERASE.
    EXPECT_EQ(received(murmo), "café €, 日本\xfe");
    EXPECT_EQ(received(talk), "café €, 日本" + std::string(1, static_cast<char>(PLAIN_TALK_ERASE)));
}

}  // namespace
