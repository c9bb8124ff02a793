// The terminal type a command run in the local window is given.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/menus/exec_term.h"

namespace fs = std::filesystem;

namespace {

void put_entry(const fs::path& dir, const char* sub)
{
    fs::create_directories(dir / sub);
    std::ofstream(dir / sub / "murmo") << "entry";
}

bool installed_here()
{
    for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                          "/usr/lib/terminfo", MURMO_TERMINFO_DIR})
        if (terminfo_has(d, EXEC_TERM))
            return true;
    return false;
}

class ExecTerm : public ::testing::Test {
protected:
    fs::path tmp;
    fs::path beside;   // <folder of this program>/terminfo

    void SetUp() override
    {
        char templ[] = "/tmp/murmo-term-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        tmp = templ;
        for (const char* v : {"TERMINFO", "TERMINFO_DIRS", "HOME"})
            if (const char* s = std::getenv(v))
                saved.emplace_back(v, s);
        unsetenv("TERMINFO");
        unsetenv("TERMINFO_DIRS");
        setenv("HOME", tmp.c_str(), 1);
        beside = fs::read_symlink("/proc/self/exe").parent_path() / "terminfo";
    }
    void TearDown() override
    {
        unsetenv("TERMINFO");
        unsetenv("TERMINFO_DIRS");
        for (const auto& [k, v] : saved)
            setenv(k.c_str(), v.c_str(), 1);
        fs::remove_all(tmp);
        fs::remove_all(beside);
    }
    std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(ExecTerm, FoundWhereTheCursesLibraryLooks)
{
    struct {
        const char* name;
        const char* var;   // where the folder is named; null: $HOME/.terminfo
        const char* layout;
    } cases[] = {
        {"TERMINFO", "TERMINFO", "m"},
        {"TERMINFO_DIRS, hashed layout", "TERMINFO_DIRS", "6d"},
        {"home folder", nullptr, "m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = c.var ? tmp / c.name : tmp / ".terminfo";
        put_entry(dir, c.layout);
        if (c.var)
            setenv(c.var, c.var == std::string("TERMINFO_DIRS") ? (":" + dir.string()).c_str()
                                                                 : dir.c_str(), 1);
        exec_term_env env = choose_exec_term();
        EXPECT_EQ(env.term, "murmo");
        EXPECT_EQ(env.terminfo, "");   // nothing to add to what is searched anyway
        if (c.var)
            unsetenv(c.var);
        fs::remove_all(dir);
    }
}

TEST_F(ExecTerm, OwnFolderIsNamedToTheCommand)
{
    if (installed_here())
        GTEST_SKIP() << "a murmo entry is installed on this machine";
    put_entry(beside, "m");
    exec_term_env env = choose_exec_term();
    EXPECT_EQ(env.term, "murmo");
    EXPECT_EQ(fs::path(env.terminfo), beside);
}

TEST_F(ExecTerm, NoEntryAnywhereFallsBack)
{
    if (installed_here())
        GTEST_SKIP() << "a murmo entry is installed on this machine";
    exec_term_env env = choose_exec_term();
    EXPECT_EQ(env.term, EXEC_TERM_FALLBACK);
    EXPECT_EQ(env.terminfo, "");
    EXPECT_TRUE(terminfo_has("/lib/terminfo", EXEC_TERM_FALLBACK) ||
                terminfo_has("/usr/share/terminfo", EXEC_TERM_FALLBACK))
        << "the fallback must be a standard entry";
}

}  // namespace
