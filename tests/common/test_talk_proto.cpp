#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "common/talk_proto.h"

TEST(TalkProto, NameCutToNineCharacters)
{
    talk_request req{};
    set_request_name(req.l_user, "abcdefghijkl");
    EXPECT_EQ(std::string(req.l_user), "abcdefghi");
    EXPECT_EQ(req.l_user[9], 0);
}
