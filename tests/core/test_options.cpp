/*
 * Runs parse_options over a table of argument lists and compares the result and each option flag
 * with the expected values. Options are read only before the first user word; later words count as
 * users. --help, --version and --fingerprint need no user. --forget-key consumes the following
 * word, whatever it looks like.
 */
#include <gtest/gtest.h>

#include <vector>

#include "client/core/startup.h"

namespace {

// first_user is an argv index counting the program name: {"-x", "bob"} gives 2. When only options
// were given, first_user equals argc, as in 2 for "--help" alone or 3 for "--forget-key
// bob@hostb".
struct option_case {
    const char* label;
    std::vector<const char*> args;   // after the program name
    bool ok;
    bool no_xwin;
    bool shell;
    int first_user;
    bool help = false;
    bool version = false;
    bool fingerprint = false;
    const char* forget_key = nullptr;
};

// Failing rows list only the first fields, because the remaining fields are not checked when
// parsing fails.
const option_case option_cases[] = {
    {"no arguments", {}, false, false, false, 0},
    {"-s alone", {"-s"}, false, false, false, 0},
    {"all options, no user", {"-x", "-nw", "-s"}, false, false, false, 0},
    {"unknown option before a user", {"-q", "bob"}, false, false, false, 0},
    {"lone dash", {"-", "bob"}, false, false, false, 0},
    {"one user", {"bob"}, true, false, false, 1},
    {"-x after a user is a user", {"bob", "-x"}, true, false, false, 1},
    {"-x", {"-x", "bob"}, true, true, false, 2},
    {"-nw", {"-nw", "bob@hostb#tty1"}, true, true, false, 2},
    {"-s", {"-s", "bob"}, true, false, true, 2},
    {"all options", {"-x", "-nw", "-s", "bob", "-q"}, true, true, true, 4},
    {"--help needs no user", {"--help"}, true, false, false, 2, true, false},
    {"--version needs no user", {"--version"}, true, false, false, 2, false, true},
    {"--help after a user is a user", {"bob", "--help"}, true, false, false, 1},
    {"-help is unknown", {"-help", "bob"}, false, false, false, 0},
    {"--fingerprint needs no user", {"--fingerprint"}, true, false, false, 2, false, false, true},
    {"--forget-key takes the next word", {"--forget-key", "bob@hostb"}, true, false, false, 3,
     false, false, false, "bob@hostb"},
    {"--forget-key with -x", {"--forget-key", "-x", "bob"}, true, false, false, 3, false, false,
     false, "-x"},
    {"--forget-key without a word", {"--forget-key"}, false, false, false, 0},
};

TEST(Options, ParseTable)
{
    for (const auto& c : option_cases) {
        SCOPED_TRACE(c.label);
        // argv is built with the program name first and a trailing null; that null is not counted
        // in argc.
        std::vector<char*> argv{const_cast<char*>("murmo")};
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        murmo_options opts;
        bool ok = parse_options(static_cast<int>(argv.size() - 1), argv.data(), opts);
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(opts.no_xwin, c.no_xwin);
            EXPECT_EQ(opts.shell, c.shell);
            EXPECT_EQ(opts.first_user, c.first_user);
            EXPECT_EQ(opts.help, c.help);
            EXPECT_EQ(opts.version, c.version);
            EXPECT_EQ(opts.fingerprint, c.fingerprint);
            EXPECT_STREQ(opts.forget_key, c.forget_key);
        }
    }
}

TEST(Options, UsageLineNamesTheProgram)
{
    testing::internal::CaptureStderr();
    // The usage line repeats the program path exactly as it was given.
    print_usage("/usr/bin/murmo");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Usage: /usr/bin/murmo [-x] user[@hostname][#tty]...\n");
}

}  // namespace
