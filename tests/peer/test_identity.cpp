// The key pair and known-keys files of the data folder.
#include "client/peer/identity.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The owner and file-system user id the read-only folder switches to when the test runs as root.
constexpr uid_t NOBODY = 65534;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of this statement, so the chmod below applies to the
// finished file, and 0600 keeps the identity load from warning that others can read it.
void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), 0600);
}

// Keeps the permission bits together with setuid, setgid and sticky; -1 means stat failed, which
// the tests use to check that a file was never made.
int mode_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// While it lives, the folder cannot be written to: its mode is 0500 and,
// for root, file access runs as nobody, who owns it and what is in it.
class read_only_folder {
public:
    // Root passes every permission check, so mode 0500 alone would not stop its writes. The folder
    // is first given to nobody, and file access then runs as nobody, so the chmod to 0500 is made
    // by the owner and then binds.
    explicit read_only_folder(const std::string& dir) : dir_(dir)
    {
        if (getuid() == 0) {
            std::string cmd = "chown -R " + std::to_string(NOBODY) + " '" + dir + "'";
            (void)!system(cmd.c_str());
            setfsuid(NOBODY);
        }
        chmod(dir.c_str(), 0500);
    }
    // The file-system user goes back to root before the folder is made writable again, so
    // TearDown's rm can remove files that nobody still owns.
    ~read_only_folder()
    {
        if (getuid() == 0)
            setfsuid(0);
        chmod(dir_.c_str(), 0700);
    }

private:
    std::string dir_;
};

// Each test gets a fresh temporary tree, and MURMO_HOME points at its data folder, which does not
// exist until a test or the code makes it.
class identity : public ::testing::Test {
protected:
    std::string top, data;
    unsigned char bob_key[IDENTITY_KEY_SIZE], other_key[IDENTITY_KEY_SIZE];

    void SetUp() override
    {
        char tmpl[] = "/tmp/identity_test.XXXXXX";
        top = mkdtemp(tmpl);
        // mkdtemp makes the folder 0700, which would stop nobody from reaching the data folder
        // inside it.
        chmod(top.c_str(), 0755);   // searchable by the owner of a read-only folder
        data = top + "/data";
        setenv("MURMO_HOME", data.c_str(), 1);
        // Two distinct fixed keys whose bytes follow their index, so the expected known-keys lines
        // can be written out literally.
        for (unsigned i = 0; i < IDENTITY_KEY_SIZE; ++i) {
            bob_key[i] = static_cast<unsigned char>(i);
            other_key[i] = static_cast<unsigned char>(i + 100);
        }
        // Clears any key a previous test left loaded in the process.
        reset_identity();
    }

    void TearDown() override
    {
        unsetenv("MURMO_HOME");
        std::string cmd = "rm -rf '" + top + "'";
        (void)!system(cmd.c_str());
        reset_identity();
    }

    std::string key_file() const { return data + "/identity"; }
    std::string known_file() const { return data + "/known_keys"; }

    // The fingerprint of the key the folder's file holds, loaded afresh.
    std::string loaded_fingerprint()
    {
        // Resetting first makes load_identity read the file rather than return the key already in
        // memory; on a fresh folder this call makes the key file.
        reset_identity();
        std::string why;
        EXPECT_EQ(load_identity(&why), 0) << why;
        return fingerprint(identity_public_key());
    }

    // Callers that do not care about the old fingerprint or the reason can leave them out; local
    // scratch strings take them.
    key_verdict check(const char* who, const unsigned char* key, std::string* old_fp = nullptr,
                      std::string* why = nullptr)
    {
        std::string fp, reason;
        return check_peer_key(who, key, old_fp ? old_fp : &fp, why ? why : &reason);
    }
};

}  // namespace

// An empty MURMO_HOME counts as unset, a relative XDG_DATA_HOME is passed over for HOME, and the
// variables are put back after the cases.
TEST_F(identity, data_folder_search_order)
{
    const char* saved_home = getenv("HOME");
    std::string home = saved_home ? saved_home : "";
    struct case_ {
        const char *murmo_home, *xdg, *home, *folder;
    } cases[] = {
        {"/m", "/x", "/h", "/m"},
        {"", "/x", "/h", "/x/murmo"},
        {nullptr, "/x", "/h", "/x/murmo"},
        {nullptr, "relative", "/h", "/h/.local/share/murmo"},
        {nullptr, nullptr, "/h", "/h/.local/share/murmo"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.folder);
        c.murmo_home ? setenv("MURMO_HOME", c.murmo_home, 1) : unsetenv("MURMO_HOME");
        c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
        setenv("HOME", c.home, 1);
        EXPECT_EQ(identity_path(), std::string(c.folder) + "/identity");
        EXPECT_EQ(known_keys_path(), std::string(c.folder) + "/known_keys");
    }
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", home.c_str(), 1);
}

// The first use makes the folder (and its missing parents) 0700 and the key
// file 0600; the next run loads the same key.
TEST_F(identity, made_on_first_use_then_loaded)
{
    // Going through XDG_DATA_HOME leaves two missing levels, share and murmo, so the check covers
    // making parents as well as the folder.
    unsetenv("MURMO_HOME");
    setenv("XDG_DATA_HOME", (top + "/share").c_str(), 1);
    data = top + "/share/murmo";
    std::string why;
    ASSERT_EQ(load_identity(&why), 0);
    EXPECT_EQ(why, "");
    EXPECT_EQ(mode_of(top + "/share"), 0700);
    EXPECT_EQ(mode_of(data), 0700);
    EXPECT_EQ(mode_of(key_file()), 0600);
    std::string text = read_text(key_file());
    EXPECT_EQ(text.substr(0, 17), "murmo-identity 1\n");
    // The 17-byte header, a 43-character key line and its newline.
    EXPECT_EQ(text.size(), 17u + 43 + 1);

    std::string first = fingerprint(identity_public_key());
    EXPECT_EQ(first.size(), 43u);
    EXPECT_EQ(short_fingerprint(first.c_str()), first.substr(0, SHORT_FINGERPRINT_LEN));
    EXPECT_EQ(loaded_fingerprint(), first);
    // Loading again leaves the file byte for byte as it was.
    EXPECT_EQ(read_text(key_file()), text);

    const unsigned char msg[] = "hello";
    unsigned char sig[IDENTITY_SIG_SIZE];
    identity_sign(sig, msg, sizeof msg);
    EXPECT_TRUE(identity_verify(sig, msg, sizeof msg, identity_public_key()));
    // A signature checks against the key that made it and fails against any other.
    EXPECT_FALSE(identity_verify(sig, msg, sizeof msg, bob_key));
    unsetenv("XDG_DATA_HOME");
}

// A key file that is not a murmo key pair stops the load, names the file
// and the fix, and is left as it was.
TEST_F(identity, damaged_key_file_is_an_error_and_kept)
{
    const std::string good = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
    // In order: empty, wrong version, no key line, key one character short, a trailing '=', an
    // extra line, a trailing space.
    const std::string cases[] = {
        "",
        "murmo-identity 2\n" + good + "\n",
        "murmo-identity 1\n",
        "murmo-identity 1\n" + good.substr(1) + "\n",
        "murmo-identity 1\n" + good + "=\n",
        "murmo-identity 1\n" + good + "\nmore\n",
        "murmo-identity 1\n" + good + " \n",
    };
    mkdir(data.c_str(), 0700);
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        write_text(key_file(), text);
        reset_identity();
        std::string why;
        EXPECT_EQ(load_identity(&why), -1);
        EXPECT_TRUE(contains(why, key_file() + " is damaged")) << why;
        EXPECT_TRUE(contains(why, "move it away")) << why;
        EXPECT_EQ(read_text(key_file()), text);
    }
    write_text(key_file(), "murmo-identity 1\n" + good);   // no last newline: still good
    reset_identity();
    std::string why;
    EXPECT_EQ(load_identity(&why), 0) << why;
}

TEST_F(identity, key_file_others_can_read_is_used_with_a_warning)
{
    // Makes the key file, then lets others read it.
    loaded_fingerprint();
    chmod(key_file().c_str(), 0644);
    reset_identity();
    std::string why;
    EXPECT_EQ(load_identity(&why), 0);
    EXPECT_EQ(why, key_file() + " can be read by others: chmod 600 it");
}

TEST_F(identity, peers_keys_first_known_changed)
{
    std::string old_fp, why;
    // A first contact makes the folder 0700 and the known-keys file 0600 and appends one
    // "user@host key" line.
    EXPECT_EQ(check("bob@hostb", bob_key, &old_fp, &why), key_verdict::first_contact);
    EXPECT_EQ(why, "");
    EXPECT_EQ(mode_of(data), 0700);
    EXPECT_EQ(mode_of(known_file()), 0600);
    EXPECT_EQ(read_text(known_file()), "bob@hostb AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8\n");

    EXPECT_EQ(check("bob@hostb", bob_key), key_verdict::known);
    // Keys are kept per user@host, so the same key under another name is still a first contact.
    EXPECT_EQ(check("carol@hostb", bob_key), key_verdict::first_contact);
    const std::string remembered = read_text(known_file());

    // A changed key reports the fingerprint of the kept one and writes nothing, so asking again
    // still says changed.
    EXPECT_EQ(check("bob@hostb", other_key, &old_fp, &why), key_verdict::changed);
    EXPECT_EQ(old_fp, fingerprint(bob_key));
    EXPECT_EQ(read_text(known_file()), remembered);   // the old key stays until forgotten
    EXPECT_EQ(check("bob@hostb", other_key), key_verdict::changed);
}

// A line that is not "user@host key" makes the whole file unusable: the
// reason names the file and the line, and nothing is written.
TEST_F(identity, damaged_known_keys_file_is_unusable_and_kept)
{
    const std::string good = "bob@hostb AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
    const std::string bad_lines[] = {
        "carol@hostc",
        "carol@hostc AAEC",
        "carol@hostc " + good.substr(10) + " extra",
        "carol@hostc !" + good.substr(11),
    };
    mkdir(data.c_str(), 0700);
    for (const std::string& bad : bad_lines) {
        SCOPED_TRACE(bad);
        const std::string text = "# peers\n" + good + "\n" + bad + "\n";
        write_text(known_file(), text);
        std::string old_fp, why;
        EXPECT_EQ(check("dave@hostd", other_key, &old_fp, &why), key_verdict::unusable);
        EXPECT_EQ(why, known_file() + " line 3 is not \"user@host key\": correct or delete that line");
        // Forgetting also refuses to touch a damaged file, even for a name on a good line.
        EXPECT_EQ(forget_peer_key("bob@hostb", &old_fp, &why), -1);
        EXPECT_EQ(read_text(known_file()), text);
    }
}

TEST_F(identity, forget_key_makes_the_next_contact_a_first_one)
{
    ASSERT_EQ(check("bob@hostb", bob_key), key_verdict::first_contact);
    ASSERT_EQ(check("carol@hostc", other_key), key_verdict::first_contact);
    // Puts a comment and a blank line first, to check that forgetting keeps them and drops only
    // bob's line.
    write_text(known_file(), "# mine\n\n" + read_text(known_file()));
    std::string old_fp, why;
    EXPECT_EQ(forget_peer_key("bob@hostb", &old_fp, &why), 1);
    EXPECT_EQ(old_fp, fingerprint(bob_key));
    EXPECT_EQ(read_text(known_file()),
              "# mine\n\ncarol@hostc ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoM\n");
    EXPECT_EQ(mode_of(known_file()), 0600);
    // Forgetting a name not in the file returns 0 and clears the old fingerprint.
    EXPECT_EQ(forget_peer_key("bob@hostb", &old_fp, &why), 0);
    EXPECT_EQ(old_fp, "");
    EXPECT_EQ(check("bob@hostb", other_key), key_verdict::first_contact);
    // After forgetting, the new key is remembered at first contact and is known the next time.
    EXPECT_EQ(check("bob@hostb", other_key), key_verdict::known);
}

TEST_F(identity, names_that_cannot_be_kept)
{
    // An empty name, a leading '#', a space, a newline or a tab cannot be kept as one line of the
    // file.
    for (const char* who : {"", "#bob@hostb", "bob smith@hostb", "bob@hostb\n", "bob\t@hostb"}) {
        SCOPED_TRACE(who);
        std::string why;
        EXPECT_EQ(check(who, bob_key, nullptr, &why), key_verdict::unusable);
        EXPECT_TRUE(contains(why, "no key can be kept for the name")) << why;
    }
    EXPECT_EQ(mode_of(known_file()), -1);
}

// In a folder murmo cannot write to, a new key serves this run only and a
// first contact is not remembered; each says so. What is there is used.
TEST_F(identity, read_only_data_folder)
{
    mkdir(data.c_str(), 0700);
    {
        // With nothing there, the load makes a key in memory and reports why it could not be
        // saved.
        read_only_folder ro(data);
        std::string why;
        EXPECT_EQ(load_identity(&why), 0);
        EXPECT_EQ(why, "key for this run only: cannot keep it in " + data + " (" +
                           std::strerror(EACCES) + ")");
        EXPECT_EQ(mode_of(key_file()), -1);

        std::string old_fp;
        EXPECT_EQ(check("bob@hostb", bob_key, &old_fp, &why), key_verdict::first_contact);
        EXPECT_TRUE(contains(why, "cannot remember the key of bob@hostb in " + known_file())) << why;
        // The first contact was not remembered, so the same key is a first contact again.
        EXPECT_EQ(check("bob@hostb", bob_key), key_verdict::first_contact);
    }
    // Outside the read-only scope the key file is made and bob's key remembered, so the second
    // scope has files to read.
    std::string fp = loaded_fingerprint();
    ASSERT_EQ(check("bob@hostb", bob_key), key_verdict::first_contact);
    {
        read_only_folder ro(data);
        EXPECT_EQ(loaded_fingerprint(), fp);
        EXPECT_EQ(check("bob@hostb", bob_key), key_verdict::known);
        std::string old_fp, why;
        // Forgetting must rewrite the file, which the folder forbids, so it fails and names the
        // file.
        EXPECT_EQ(forget_peer_key("bob@hostb", &old_fp, &why), -1);
        EXPECT_TRUE(contains(why, known_file())) << why;
    }
}
