// The version numbers are read from the version string: they must say the
// same, whatever the string becomes.
#include <gtest/gtest.h>

#include <string>

#include "common/version.h"

TEST(Version, NumbersAreTheStringsParts)
{
    const std::string joined = std::to_string(VERSION_MAJOR) + "." + std::to_string(VERSION_MINOR) +
                               "." + std::to_string(VERSION_PATCH);
    EXPECT_EQ(joined, MURMO_VERSION_STRING);
}

TEST(Version, PartsOfOtherStrings)
{
    struct Case {
        const char* text;
        int major, minor, patch;
    };
    const Case cases[] = {{"3.0.2", 3, 0, 2}, {"12.34.567", 12, 34, 567}, {"4.1", 4, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(version_detail::part(c.text, 0), c.major);
        EXPECT_EQ(version_detail::part(c.text, 1), c.minor);
        EXPECT_EQ(version_detail::part(c.text, 2), c.patch);
    }
}
