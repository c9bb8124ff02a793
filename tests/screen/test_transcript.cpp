// The output file as a transcript of a party's window: what the file holds
// after the party's text went through the interpreter, and which files may
// be opened for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/core/user.h"
#include "client/peer/conversation.h"
#include "client/screen/region.h"
#include "client/screen/transcript.h"
#include "client/screen/window.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"
#include "support/utf8_locale.h"

namespace {

// Feeds a peer's text through hear() while a transcript records into an anonymous memory file,
// then reads that file back and compares it with the lines it should hold. The Transcript fixture
// gives each case a fresh 10 by 20 client with peer bob, and record() keeps the needed order:
// earlier text, transcript_start, the text, transcript_stop, and only then the read. The
// TranscriptFile fixture builds real files in a private temporary directory. It checks the mode,
// size and refusal that transcript_open gives for new, existing, linked, special and foreign
// files.
std::string file_text(int fd)
{
    std::string out;
    char buf[1024];
    // A dup'd descriptor shares the file offset with the one the transcript wrote through, so
    // without this seek the read would start at the end and return nothing.
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    // Stops on 0 at end of file and also on -1, so a read error gives the text read so far.
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

class Transcript : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The 20-column width is what makes the 22-character cases below break at the margin.
        fixture_reset(10, 20);
        peer = fixture_peer("bob");
    }
    void TearDown() override
    {
        // Runs even when the test never entered the UTF-8 locale, so every test after KeepsUtf8
        // starts from the default locale.
        leave_utf8_locale();
        fixture_reset();
    }

    void peer_says(const std::string& text)
    {
        // The bytes go through unchanged as unsigned char, so the edit characters 0xFE, 0x15 and
        // 0x17 reach the interpreter as typed; an empty string is passed with length 0.
        hear(peer, reinterpret_cast<const unsigned char*>(text.data()),
             static_cast<int>(text.size()));
    }

    // The file after `before` was shown, the transcript started, `text`
    // shown and the transcript stopped.
    std::string record(const std::string& text, const std::string& before = "")
    {
        // Shown before the transcript starts, so this text reaches the file only through what
        // transcript_start writes from the window as it stands.
        peer_says(before);
        int fd = memfd_create("transcript", 0);
        // keep is a second descriptor on the same memory file, so reading it does not depend on fd
        // still being open after transcript_stop.
        int keep = dup(fd);
        transcript_start(peer, fd);
        peer_says(text);
        transcript_stop(peer);
        std::string got = file_text(keep);
        close(keep);
        return got;
    }

    user_record* peer = nullptr;
};

// bob's edit characters (fixture_peer): erase 0xFE, kill 0x15, word 0x17.
TEST_F(Transcript, HoldsTheTextAsItAppeared)
{
    // Worked example for the first case: "heer" followed by two erases loses "r" and "e", leaving
    // "he", and "re." then gives "here.", which is the only line in the file.
    struct Case {
        const char* what;
        std::string text, before, file;
    } cases[] = {
        {"erase", "Typo heer\xfe\xfere.\n", "", "Typo here.\n"},
        {"word erase", "hello wrold\x17world\n", "", "hello world\n"},
        {"kill", "garbage\x15" "fine\n", "", "fine\n"},
        {"escape sequences leave no bytes", "a\x1b[Kb\x1b[31mc\x07\n", "", "abc\n"},
        {"empty lines kept", "a\n\nb\n", "", "a\n\nb\n"},
        {"a line the margin broke stays whole", "abcdefghijklmnopqrstuv\n", "",
         "abcdefghijklmnopqrstuv\n"},
        {"a line the margin broke twice stays whole",
         "abcdefghijklmnopqrst0123456789012345678901234\n", "",
         "abcdefghijklmnopqrst0123456789012345678901234\n"},
        {"a broken line without its line end is finished at the end", "abcdefghijklmnopqrstuv",
         "", "abcdefghijklmnopqrstuv\n"},
        {"a line the VT100 wrap broke stays whole, blanks kept",
         "\x1b[?7habcdefghijklmnopqr  uvwxy\n", "", "abcdefghijklmnopqr  uvwxy\n"},
        {"a full line and its own line end: one line", "abcdefghijklmnopqrst\n\nxy\n", "",
         "abcdefghijklmnopqrst\n\nxy\n"},
        {"lines changed by cursor motion, as they stand when left", "def\x1b[Ax\x1b[B\n", "abc\n",
         "abc\ndef\nabcx\n"},
        {"finished lines shown before are written at the start", "ly\n", "old line\npartial",
         "old line\npartially\n"},
        {"the unfinished line is written at the end", "abc", "", "abc\n"},
        {"nothing typed, nothing written", "", "", ""},
    };
    for (const auto& c : cases) {
        // gtest already ran SetUp once, and calling it again for each case gives every case a
        // fresh window and peer, so no text carries over.
        SetUp();
        EXPECT_EQ(record(c.text, c.before), c.file) << c.what;
    }
}

TEST_F(Transcript, WordWrapKeepsOneBlankBetweenTheWords)
{
    // The 27-character line is wider than the 20 columns, so word wrap must break it at a blank,
    // and the file still shows the words joined by single blanks.
    peer->flags |= FLAG_WRAP;
    EXPECT_EQ(record("one two three four five six\n"), "one two three four five six\n");
}

TEST_F(Transcript, KeepsUtf8)
{
    enter_utf8_locale();
    // The two- and three-byte sequences survive whole; the final erase removes the x, and the
    // blank left before it is not written.
    EXPECT_EQ(record("na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac x\xfe\n"), "na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac\n");
}

TEST_F(Transcript, RegionBorderIsNotText)
{
    int fd = memfd_create("transcript", 0);
    int keep = dup(fd);
    transcript_start(peer, fd);
    peer_says("one\n");
    // Changing the window region after "one" makes the display draw a border, and none of it may
    // show up in the file between the two lines.
    set_win_region(peer, 4, 10);
    peer_says("two\n");
    transcript_stop(peer);
    EXPECT_EQ(file_text(keep), "one\ntwo\n");
    close(keep);
}

// --- which files may be opened -----------------------------------------

class TranscriptFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so tmpl holds the real directory name that dir
        // takes.
        char tmpl[] = "/tmp/transcript-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // Removes the directory and everything the test made in it, including the link and the fifo.
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

    std::string path(const char* name) const { return dir + "/" + name; }

    void write_file(const std::string& p, const char* text, mode_t mode)
    {
        // O_TRUNC lets a test rewrite a file it already made.
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
        // open's mode applies only when the file is created and is reduced by the umask, so fchmod
        // sets the exact mode, such as 0666 for theirs.txt.
        fchmod(fd, mode);
        close(fd);
    }

    static off_t size_of(const std::string& p)
    {
        struct stat st;
        // -1 tells a missing file apart from an empty one.
        return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
    }

    std::string dir;
};

TEST_F(TranscriptFile, NewAndOwnFilesArePrivateAndEmpty)
{
    // Preset to a non-null value, so the check below proves transcript_open cleared it on success.
    const char* reason = "unset";
    int fd = transcript_open(path("new.txt").c_str(), &reason);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(reason, nullptr);
    struct stat st;
    fstat(fd, &st);
    // 07777 masks off the file-type bits and leaves the permission, setuid, setgid and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    close(fd);

    // An existing world-readable file with 12 bytes must come back as mode 0600 and be truncated
    // to 0 bytes.
    write_file(path("old.txt"), "earlier text", 0644);
    fd = transcript_open(path("old.txt").c_str(), &reason);
    ASSERT_GE(fd, 0);
    fstat(fd, &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    close(fd);
}

TEST_F(TranscriptFile, RefusedFilesAreLeftAlone)
{
    write_file(path("target.txt"), "keep me", 0644);
    ASSERT_EQ(symlink(path("target.txt").c_str(), path("link.txt").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    write_file(path("theirs.txt"), "their text", 0666);
    // Only root can give the file to another uid; otherwise the theirs.txt case is skipped below.
    bool can_chown = geteuid() == 0 && chown(path("theirs.txt").c_str(), 65534, 65534) == 0;

    struct Case {
        std::string name;
        bool with_reason;   // refused by a check of ours, not by a system call
    } cases[] = {
        {path("link.txt"), false},
        {path("fifo"), true},
        {"/dev/null", true},
        {path("theirs.txt"), true},
    };
    for (const auto& c : cases) {
        if (c.name == path("theirs.txt") && !can_chown)
            continue;
        const char* reason = nullptr;
        // Cleared so that a nonzero errno afterwards shows it was set by the failing system call.
        errno = 0;
        EXPECT_EQ(transcript_open(c.name.c_str(), &reason), -1) << c.name;
        EXPECT_EQ(reason != nullptr, c.with_reason) << c.name;
        if (!c.with_reason) {
            EXPECT_NE(errno, 0) << c.name;
        }
    }
    // "keep me" is still 7 bytes, so opening through the link did not truncate its target.
    EXPECT_EQ(size_of(path("target.txt")), 7);
    if (can_chown) {
        // Still the 10 bytes of "their text", so the refused foreign file was not truncated.
        EXPECT_EQ(size_of(path("theirs.txt")), 10);
    }
}

}  // namespace
