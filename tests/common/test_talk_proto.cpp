/*
 * Checks the talk protocol's wire helpers against raw structs. They cover fixed-width text fields
 * that are cut and NUL-padded, the address family kept in network byte order, and copies between
 * the old and new request and answer layouts. They also cover shifting an unpadded old answer into
 * the padded layout, and the names used in debug output. Structs are often prefilled with a marker
 * byte so that bytes a helper must leave alone can be checked.
 */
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

TEST(TalkProto, TextFields)
{
    // width is the field's size in bytes and max the most characters kept; nine characters in a
    // 12-byte field leave three NULs, while a 16-character tty fills its field with no NUL at all.
    struct Case {
        const char* name;
        std::size_t width;
        const char* src;
        std::size_t max;
        std::string stored;   // all `width` bytes
    };
    const Case cases[] = {
        {"short name, NUL-padded", 12, "bob", 9, std::string("bob") + std::string(9, '\0')},
        {"nine characters keep three NULs", 12, "abcdefghi", 9,
         std::string("abcdefghi") + std::string(3, '\0')},
        {"16-character tty has no NUL", 16, "pts/123456789012", 16, "pts/123456789012"},
        {"longer tty is cut", 16, "pts/1234567890123456", 16, "pts/123456789012"},
        {"null source is empty", 12, nullptr, 9, std::string(12, '\0')},
        {"old name field of 9", 9, "abcdefghijk", 9, "abcdefghi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char field[16];
        // Marker bytes: anything set_field does not write stays 'X', which shows whether it
        // skipped padding or wrote past width.
        std::memset(field, 'X', sizeof field);
        set_field(field, c.width, c.src, c.max);
        EXPECT_EQ(std::string(field, c.width), c.stored);
        // With width 12 the byte at index 12 must still be 'X'; a 16-byte field has no byte after
        // it, so its last byte is compared with the stored text instead.
        EXPECT_EQ(field[c.width < 16 ? c.width : 15], c.width < 16 ? 'X' : c.stored[15]);
        // Seventeen bytes, because a full 16-byte tty carries no NUL of its own and the result is
        // read back as a terminated string.
        char out[17];
        get_field(out, field, c.width);
        EXPECT_EQ(std::string(out), c.stored.substr(0, c.stored.find('\0')));
    }
}

TEST(TalkProto, ClearedTtyHasOnlyItsFirstByteZeroed)
{
    talk_request req{};
    set_request_tty(req.r_tty, "pts/3");
    clear_request_tty(req);
    EXPECT_EQ(req.r_tty[0], 0);
    EXPECT_EQ(std::string(req.r_tty + 1, 4), "ts/3");
}

TEST(TalkProto, AddressFamilyTravelsInNetworkOrder)
{
    talk_addr a{};
    set_wire_family(a);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&a);
    // Family 2 goes out as 0x00 0x02 whatever the host's byte order.
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x02);
    EXPECT_EQ(wire_family(a), TALK_AF_INET);
    a.family = 2;   // host order on a little-endian machine: 0x02 0x00
    EXPECT_NE(wire_family(a), TALK_AF_INET);
}

TEST(TalkProto, OldRequestFromNew)
{
    talk_request req{};
    req.type = ANNOUNCE;
    req.id = htonl(0x01020304);
    req.pid = htonl(77);
    set_wire_family(req.addr);
    req.addr.port = htons(4000);
    req.addr.host = htonl(0x0A000001);
    std::memcpy(req.l_user, "abcdefghijk", 11);   // a name longer than the client sends
    set_request_name(req.r_user, "bob");
    set_request_tty(req.r_tty, "pts/123456789012");

    old_talk_request old;
    // Every byte starts as 0x55, so written fields can be told from untouched ones: ctl_addr must
    // come out unchanged and pad must be zeroed.
    std::memset(&old, 0x55, sizeof old);
    const talk_addr ctl_before = old.ctl_addr;
    old_request_from_new(req, old);

    EXPECT_EQ(old.type, ANNOUNCE);
    EXPECT_EQ(old.id, req.id);
    EXPECT_EQ(old.pid, req.pid);
    EXPECT_EQ(std::memcmp(&old.addr, &req.addr, sizeof old.addr), 0);
    // The old name field is filled with no terminator: the 11-byte name keeps its first nine
    // characters and "bob" gets six NULs.
    EXPECT_EQ(std::string(old.l_user, OLD_NAME_SIZE), "abcdefghi");
    EXPECT_EQ(std::string(old.r_user, OLD_NAME_SIZE), std::string("bob") + std::string(6, '\0'));
    EXPECT_EQ(old.pad, 0);
    EXPECT_EQ(std::string(old.r_tty, TTY_SIZE), "pts/123456789012");
    EXPECT_EQ(std::memcmp(&old.ctl_addr, &ctl_before, sizeof ctl_before), 0);
}

TEST(TalkProto, NewAnswerFromOldKeepsVersion)
{
    old_talk_answer old{};
    old.type = LOOK_UP;
    old.answer = NOT_HERE;
    old.id = htonl(9);
    old.addr.port = htons(1234);
    talk_answer ans{};
    ans.version = 1;
    new_answer_from_old(old, ans);
    EXPECT_EQ(ans.version, 1);
    EXPECT_EQ(ans.type, LOOK_UP);
    EXPECT_EQ(ans.answer, NOT_HERE);
    EXPECT_EQ(ans.id, htonl(9));
    EXPECT_EQ(ans.addr.port, htons(1234));
}

// A successful LOOK_UP answer as an old daemon sends it, with or without
// its two pad bytes.
static old_talk_answer old_look_up(std::uint32_t id, std::uint16_t port, bool padded,
                                   int type = LOOK_UP, int answer = SUCCESS)
{
    // Type and answer go in bytes 0 and 1, then the id at offset 2 or, padded, 4, then the address
    // with family 0x00 0x02 and the port high byte first.
    unsigned char b[24] = {};
    b[0] = static_cast<unsigned char>(type);
    b[1] = static_cast<unsigned char>(answer);
    int at = padded ? 4 : 2;
    std::uint32_t nid = htonl(id);
    std::memcpy(b + at, &nid, 4);
    b[at + 4] = 0x00;
    b[at + 5] = 0x02;   // family
    b[at + 6] = static_cast<unsigned char>(port >> 8);
    b[at + 7] = static_cast<unsigned char>(port);
    b[at + 8] = 10;
    b[at + 9] = 0;
    b[at + 10] = 0;
    b[at + 11] = 7;
    old_talk_answer a;
    std::memcpy(&a, b, sizeof a);
    return a;
}

TEST(TalkProto, RealignOldAnswer)
{
    struct Case {
        const char* name;
        old_talk_answer in;
        bool moved;
    };
    // A padded id of 2 puts 00 00 00 02 in bytes 4-7, so bytes 6-7 read 00 02 like an unpadded
    // family; that answer, like a failed or non-look-up one, must not be moved.
    const Case cases[] = {
        {"unpadded look_up", old_look_up(0x01020304, 4000, false), true},
        {"padded look_up", old_look_up(1234, 4000, true), false},
        {"padded look_up whose id reads 2 at bytes 6-7", old_look_up(2, 4000, true), false},
        {"unpadded but failed", old_look_up(1234, 4000, false, LOOK_UP, NOT_HERE), false},
        {"unpadded but not a look_up", old_look_up(1234, 4000, false, ANNOUNCE), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        old_talk_answer a = c.in;
        EXPECT_EQ(realign_old_answer(a), c.moved);
        if (c.moved) {
            // A moved answer must match the padded answer with the same id and port.
            old_talk_answer padded = old_look_up(0x01020304, 4000, true);
            EXPECT_EQ(a.id, padded.id);
            EXPECT_EQ(std::memcmp(&a.addr, &padded.addr, sizeof a.addr), 0);
            EXPECT_EQ(a.type, padded.type);
        } else {
            EXPECT_EQ(std::memcmp(&a, &c.in, sizeof a), 0);
        }
    }
}

TEST(TalkProto, DebugNames)
{
    EXPECT_STREQ(request_type_name(LEAVE_INVITE), "leave_invite");
    EXPECT_STREQ(request_type_name(ANNOUNCE), "announce");
    // Numbers without a name, here 4 and 9, give a null pointer.
    EXPECT_EQ(request_type_name(4), nullptr);
    EXPECT_STREQ(answer_name(SUCCESS), "success");
    EXPECT_STREQ(answer_name(BADCTLADDR), "badctladdr");
    EXPECT_EQ(answer_name(9), nullptr);
}
