// The example start-up file shipped with the manual pages is one the
// client reads without complaint, with the effect its comments describe.
#include <gtest/gtest.h>

#include "client/core/user.h"
#include "client/menus/menu_engine.h"
#include "client/menus/murmorc.h"
#include "client/peer/identity.h"
#include "support/client_fixture.h"

TEST(ExampleStartupFile, ReadsWithoutErrorAndSetsWhatItSays)
{
    fixture_reset();
    testing::internal::CaptureStderr();
    read_rc_file(MURMO_SOURCE_DIR "/docs/murmorc.example");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(menu_ptr, nullptr) << "an error was reported";
    EXPECT_EQ(err, "");
    EXPECT_EQ(def_flags, FLAG_XWIN | FLAG_SCROLL | FLAG_WRAP);
    EXPECT_FALSE(require_private);
    fixture_reset();
}
