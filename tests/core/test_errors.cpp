// Error reports on stderr, the allocators and the exits through bail().
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/core/ending.h"
#include "client/core/error.h"
#include "client/core/memory.h"
#include "client/core/startup.h"
#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/menus/menu_engine.h"
#include "client/menus/menus.h"
#include "client/screen/window.h"
#include "support/client_fixture.h"
#include "support/recording_display.h"

namespace {

class ErrorsTest : public testing::Test {
protected:
    void SetUp() override
    {
        reset_client();
        display_kind = DISPLAY_NONE;
        timing.error_pause_seconds = 0;
    }
};

std::string report(const char* text, int err)
{
    testing::internal::CaptureStderr();
    errno = err;
    show_error(text);
    return testing::internal::GetCapturedStderr();
}

TEST_F(ErrorsTest, ReportWithoutDisplayGoesToStderrWithBell)
{
    EXPECT_EQ(report("connect_user: bad read", 0),
              "\aconnect_user: bad read\n");
    EXPECT_EQ(report("init_dgram: bind() failed", EADDRINUSE),
              std::string("\ainit_dgram: bind() failed: ") + std::strerror(EADDRINUSE) + "\n");
}

TEST_F(ErrorsTest, ReportKeepsErrno)
{
    testing::internal::CaptureStderr();
    errno = ENOENT;
    show_error("x");
    int after = errno;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(after, ENOENT);
}

TEST_F(ErrorsTest, ReportOfErrstrItself)
{
    format_errstr("new_user: bad host: '%s'", "nowhere");
    EXPECT_EQ(report(errstr, 0), "\anew_user: bad host: 'nowhere'\n");
}

TEST_F(ErrorsTest, FormatErrstrCutsToFit)
{
    std::string longer(300, 'h');
    format_errstr("new_user: bad host: '%s'", longer.c_str());
    EXPECT_EQ(std::strlen(errstr), ERRSTR_SIZE - 1);
    EXPECT_EQ(std::string(errstr, 21), "new_user: bad host: '");
}

TEST_F(ErrorsTest, StrCopy)
{
    EXPECT_EQ(str_copy(nullptr), nullptr);
    char* s = str_copy("alice");
    EXPECT_STREQ(s, "alice");
    char* e = str_copy("");
    EXPECT_STREQ(e, "");
    std::free(s);
    std::free(e);
}

TEST_F(ErrorsTest, ReallocMem)
{
    auto* p = static_cast<char*>(realloc_mem(nullptr, 8));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abcdefg", 8);
    p = static_cast<char*>(realloc_mem(p, 4096));
    EXPECT_STREQ(p, "abcdefg");
    std::free(p);
}

#if defined(__SANITIZE_ADDRESS__)
#define MURMO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MURMO_ASAN 1
#endif
#endif

TEST_F(ErrorsTest, ExhaustionEndsWithStatus2)
{
#ifdef MURMO_ASAN
    GTEST_SKIP() << "the sanitizer's allocator does not return null";
#else
    EXPECT_EXIT(get_mem(SIZE_MAX - 4096), testing::ExitedWithCode(2), "malloc\\(\\) failed");
    void* p = get_mem(16);
    EXPECT_EXIT(realloc_mem(p, SIZE_MAX - 4096), testing::ExitedWithCode(2),
                "realloc\\(\\) failed");
    std::free(p);
#endif
}

TEST_F(ErrorsTest, BailExitsWithStatus)
{
    for (int status : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(status);
        EXPECT_EXIT(bail(status), testing::ExitedWithCode(status), "");
    }
}

struct signal_case {
    int sig;
    int status;
};

// The handler only records the signal; the loops act on it after their
// wait. A missing handler would end the process by the signal instead.
TEST_F(ErrorsTest, TerminatingSignalsBailWithTheirStatus)
{
    const signal_case cases[] = {{SIGINT, 0}, {SIGHUP, 3}, {SIGQUIT, 3}, {SIGABRT, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig);
        EXPECT_EXIT(
            {
                install_signals();
                raise(c.sig);
                check_signals();
                std::exit(99);
            },
            testing::ExitedWithCode(c.status), "");
    }
}

TEST_F(ErrorsTest, BrokenPipeDoesNotKill)
{
    EXPECT_EXIT(
        {
            install_signals();
            raise(SIGPIPE);
            raise(SIGWINCH);
            check_signals();
            std::exit(42);
        },
        testing::ExitedWithCode(42), "");
}

// With a display open the report goes to the error box; only the bell
// reaches stderr.
class ErrorBoxTest : public testing::Test {
protected:
    void TearDown() override
    {
        if (menu_ptr)
            kill_menu();
        clear_error_menu();
        fixture_reset();
    }

    static bool me_shows(const std::string& text)
    {
        for (int row = 0; row < me->window.win_rows; row++)
            if (recorder().row_text(me, row).find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(ErrorBoxTest, ReportOpensTheBox)
{
    fixture_reset();
    testing::internal::CaptureStderr();
    errno = ENOENT;
    show_error("output_file: open failed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\a");
    EXPECT_NE(menu_ptr, nullptr);
    EXPECT_TRUE(me_shows("output_file: open failed"));
    EXPECT_TRUE(me_shows(std::strerror(ENOENT)));
}

// A one-row window cannot hold the box: the failure raised while opening
// it, and then the report itself, go to stderr; no second box is tried.
TEST_F(ErrorBoxTest, FailureWhileOpeningTheBoxGoesToStderr)
{
    fixture_reset(1, 80);
    testing::internal::CaptureStderr();
    errno = 0;
    show_error("read_user: bad read");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\a"
              "\ashow_menu: window too small\n"
              "\ashow_error: show_error_menu() failed\n"
              "\aread_user: bad read\n");
    EXPECT_EQ(menu_ptr, nullptr);

    // The next report tries the box again.
    testing::internal::CaptureStderr();
    show_error("again");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("show_menu: window too small"),
              std::string::npos);
}

// The box pairs a message with its system error; a failure without one
// shows the message alone, and the next report still starts a pair of its
// own.
TEST_F(ErrorBoxTest, SystemErrorOnlyWhenThereWasOne)
{
    fixture_reset();
    testing::internal::CaptureStderr();
    errno = 0;
    show_error("bob@hostb refusing messages");
    EXPECT_EQ(menu_len, 3);   // title, blank, the message
    EXPECT_STREQ(menu_ptr[2].item, "bob@hostb refusing messages");
    errno = ENOENT;
    show_error("output_file: open failed");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(menu_len, 7);
    EXPECT_STREQ(menu_ptr[3].item, "");
    EXPECT_STREQ(menu_ptr[5].item, "output_file: open failed");
    EXPECT_STREQ(menu_ptr[6].item, std::strerror(ENOENT));
    EXPECT_FALSE(me_shows("system error"));
}

// A failing exit repeats its reason once the display has ended, as one
// line: the report the box showed, or the failed call's reason when nobody
// connected. A normal end or a signal adds nothing.
TEST_F(ErrorBoxTest, FailingExitRepeatsItsReasonAfterTheDisplay)
{
    struct Case {
        const char* what;
        void (*run)();
        int status;
        const char* tail;   // what stderr ends with
    } cases[] = {
        {"fatal report in the box",
         [] {
             errno = 0;
             show_error("curses_redraw: window size too small");
             bail(4);
         },
         4, "ended\\]\nmurmo: curses_redraw: window size too small\n$"},
        {"fatal report with a system error",
         [] {
             errno = EIO;
             show_error("read_keyboard: read failed");
             bail(4);
         },
         4, "ended\\]\nmurmo: read_keyboard: read failed: Input/output error\n$"},
        {"every call failed",
         [] {
             errno = 0;
             show_error("bob@hostb refusing messages");
             note_call_failed("bob@hostb refusing messages");
             show_error("house_clean: send_auto() failed");
             nobody_left();
         },
         1, "ended\\]\nmurmo: bob@hostb refusing messages\n$"},
        {"normal end after a report",
         [] {
             errno = 0;
             show_error("bob@hostb refusing messages");
             bail(0);
         },
         0, "ended\\]\n$"},
        {"hang-up after a report",
         [] {
             errno = 0;
             show_error("bob@hostb refusing messages");
             install_signals();
             raise(SIGHUP);
             check_signals();
         },
         3, "ended\\]\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                fixture_reset();
                exit_steps.end_display = [] { std::fputs("[display ended]\n", stderr); };
                c.run();
                std::exit(99);
            },
            testing::ExitedWithCode(c.status), c.tail);
    }
}

}  // namespace
