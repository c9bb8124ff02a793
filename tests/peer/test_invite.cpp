/*
 * Tests the invite path for one peer: split_name cuts an address into user, host and tty, and the
 * FirstExchange tests drive a socketpair stream through connect_user, then murmo_user, then
 * read_user. connect_user reads three edit bytes, and their first byte decides the peer's kind. A
 * plain talk peer goes straight to connect_list. A current-kind peer swaps 64-byte parameter
 * records first, waiting on wait_list until murmo_user reads the peer's record. Any broken step
 * must free the record, unregister the descriptor and close the stream.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/core/dispatch.h"
#include "client/core/user.h"
#include "client/screen/interpreter.h"
#include "client/peer/invite.h"
#include "client/peer/peer_stream.h"
#include "peer_test_util.h"
#include "support/recording_display.h"

namespace {

// One address and the parts split_name should give; a null field means that part is absent.
struct NameCase {
    const char* name;
    const char* user;
    const char* host;   // null: none
    const char* tty;
};

// Lets EXPECT_EQ compare possibly-null C strings, so that a null result and an expected string
// never compare equal.
std::string or_null(const char* s)
{
    return s ? s : "(null)";
}

}  // namespace

TEST(InviteNames, SplitTable)
{
    // The last '@' and the last '#' win wherever they fall. For example, "a#t1@h1#t2@h2" gives
    // host h2 and tty t2, and "@hostx" gives an empty user.
    const NameCase cases[] = {
        {"bob", "bob", nullptr, nullptr},
        {"bob@hostx", "bob", "hostx", nullptr},
        {"bob#tty1", "bob", nullptr, "tty1"},
        {"bob@hostx#tty3", "bob", "hostx", "tty3"},
        {"bob#tty3@hostx", "bob", "hostx", "tty3"},
        {"a@b@c", "a", "c", nullptr},
        {"a#t1#t2", "a", nullptr, "t2"},
        {"a#t1@h1#t2@h2", "a", "h2", "t2"},
        {"@hostx", "", "hostx", nullptr},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // split_name takes a writable char*, so each case works on its own copy rather than on the
        // literal.
        std::string copy = c.name;
        char *user, *host, *tty;
        split_name(copy.data(), &user, &host, &tty);
        EXPECT_STREQ(user, c.user);
        EXPECT_EQ(or_null(host), or_null(c.host));
        EXPECT_EQ(or_null(tty), or_null(c.tty));
    }
}

namespace {

// A freshly invited record whose stream is a socketpair, as after
// connect_to or accept: on wait_list, no window yet.
class FirstExchange : public PeerTest {
protected:

    test_peer connected(const char* name, int version) { return peer(name, version); }

    // Meant to be called after drain; a zero-byte read is end of stream, meaning the near end was
    // closed.
    static bool stream_closed(int far)
    {
        char c;
        return read(far, &c, 1) == 0;
    }
};

// Encodes p into the fixed 64-byte wire record that murmo_user expects to read.
std::string record_of(const param_block& p)
{
    unsigned char wire[64];
    encode_param(wire, p);
    return std::string(reinterpret_cast<char*>(wire), 64);
}

// Puts text in the local window, so a test can check that it is sent to the peer once the exchange
// is done.
void type_into_me(const char* text)
{
    show_input(me, reinterpret_cast<const unsigned char*>(text), static_cast<int>(std::strlen(text)));
}

}  // namespace

TEST_F(FirstExchange, PlainTalkPeerConnectedAtOnce)
{
    type_into_me("hello");
    test_peer p = stream_user("tom");
    // The first edit byte is not RUB_MARK, so the peer counts as plain talk: version 0, connected
    // at once, and no parameter record is sent.
    send_bytes(p.far, bytes({0x7F, 0x15, 0x17}));
    connect_user(p.user->fd);
    EXPECT_TRUE(on_list(connect_list, p.user));
    EXPECT_FALSE(on_list(wait_list, p.user));
    EXPECT_EQ(p.user->stream.edit_rub, 0x7F);
    EXPECT_EQ(p.user->stream.edit_kill, 0x15);
    EXPECT_EQ(p.user->stream.edit_word, 0x17);
    EXPECT_EQ(p.user->stream.param.version_major, 0);
    EXPECT_EQ(recorder().windows[p.user].title, p.user->full_name);
    // The local window's contents, no handshake record.
    std::string got = drain(p.far);
    EXPECT_NE(got.find("hello"), std::string::npos);
    // No PROTO_CURRENT byte may appear, because a plain talk peer is never sent the 64-byte
    // record.
    EXPECT_EQ(got.find(static_cast<char>(PROTO_CURRENT)), std::string::npos);
}

TEST_F(FirstExchange, CurrentKindHandshakeBothWays)
{
    test_peer carol = connected("carol", 3);
    test_peer old = connected("olga", 2);
    test_peer tom = connected("tom", 0);
    type_into_me("hi there");
    test_peer p = stream_user("bob");
    // RUB_MARK as the first edit byte marks a current-kind peer, so connect_user answers with its
    // own record and keeps the peer on wait_list.
    send_bytes(p.far, bytes({RUB_MARK, 0x15, 0x17}));
    connect_user(p.user->fd);

    std::string sent = drain(p.far);
    ASSERT_EQ(sent.size(), 64u);
    param_block mine{};
    ASSERT_EQ(decode_param(reinterpret_cast<const unsigned char*>(sent.data()), &mine), 0);
    EXPECT_EQ(mine.protocol, PROTO_CURRENT);
    EXPECT_EQ(mine.version_major, 3);
    EXPECT_EQ(mine.version_minor, 0);
    EXPECT_EQ(mine.rows, me->window.win_rows);
    EXPECT_EQ(mine.cols, me->window.win_cols);
    // rows8 and cols8 carry only the low byte; for example, 300 rows gives rows8 = 44.
    EXPECT_EQ(mine.rows8, me->window.win_rows & 0xFF);
    EXPECT_EQ(mine.cols8, me->window.win_cols & 0xFF);
    EXPECT_EQ(mine.my_rows, p.user->window.win_rows);
    EXPECT_EQ(mine.my_cols, p.user->window.win_cols);
    EXPECT_GT(p.user->window.win_rows, 0);
    EXPECT_EQ(mine.pid, me->stream.param.pid);
    EXPECT_TRUE(on_list(wait_list, p.user));

    param_block theirs{};
    theirs.protocol = PROTO_CURRENT;
    theirs.version_major = 3;
    theirs.rows = 30;
    theirs.cols = 100;
    theirs.my_rows = 20;
    theirs.my_cols = 70;
    theirs.pid = 31337;
    send_bytes(p.far, record_of(theirs));
    murmo_user(p.user->fd);
    EXPECT_EQ(std::memcmp(&p.user->stream.param, &theirs, sizeof theirs), 0);
    EXPECT_TRUE(on_list(connect_list, p.user));
    EXPECT_FALSE(on_list(wait_list, p.user));
    EXPECT_NE(drain(p.far).find("hi there"), std::string::npos);

    // The other parties are asked to bring the newcomer in, each in its kind.
    std::string req = drain(carol.far);
    // carol (version 3) gets an out-of-band import: a 2-byte prefix and IMPORT_PKT_SIZE bytes,
    // with the name null-terminated at offset 14 and byte 13 the low byte of pid 31337, which is
    // 105. olga (version 2) gets a 78-byte V2_IMPORT packet, and tom gets nothing.
    ASSERT_EQ(req.size(), 2u + IMPORT_PKT_SIZE);
    EXPECT_EQ(req[2], OOB_IMPORT);
    EXPECT_EQ(req.substr(14, 4), std::string("bob") + '\0');
    EXPECT_EQ(static_cast<unsigned char>(req[13]), 31337 & 0xFF);
    std::string v2 = drain(old.far);
    ASSERT_EQ(v2.size(), 78u);
    EXPECT_EQ(static_cast<unsigned char>(v2[0]), V2_IMPORT);
    EXPECT_EQ(drain(tom.far), "");

    // Text now flows to read_user.
    send_bytes(p.far, "yo");
    read_user(p.user->fd);
    EXPECT_EQ(buffer_row(p.user, 0), "yo");
}

TEST_F(FirstExchange, RegionAndLockedFlagsAnnouncedOnConnect)
{
    // With the flags locked and a region set, the peer's first message after the exchange
    // announces the 10 by 40 region, and a lock message with FLAG_RAW | FLAG_SCROLL follows.
    me->flags = FLAG_RAW | FLAG_SCROLL | FLAG_LOCKED;
    me->window.region_on = 1;
    me->window.rows = 10;
    me->window.cols = 40;
    test_peer p = stream_user("bob");
    send_bytes(p.far, bytes({RUB_MARK, 0x15, 0x17}));
    connect_user(p.user->fd);
    drain(p.far);
    param_block theirs{};
    theirs.protocol = PROTO_CURRENT;
    theirs.version_major = 3;
    theirs.rows = 30;
    theirs.cols = 100;
    send_bytes(p.far, record_of(theirs));
    murmo_user(p.user->fd);
    std::string got = drain(p.far);
    EXPECT_EQ(got.substr(0, 10), bytes({0xFD, 8, '{', 0, 0, 0, 0, 10, 0, 40}));
    const std::string lock = bytes({0xFD, 8, 'o', 0, 0, 0, 0x40, 0, 0, FLAG_RAW | FLAG_SCROLL});
    EXPECT_NE(got.find(lock), std::string::npos);
}

TEST_F(FirstExchange, LegacyPeerRecord)
{
    test_peer p = stream_user("old");
    send_bytes(p.far, bytes({RUB_MARK, 0x15, 0x17}));
    connect_user(p.user->fd);
    drain(p.far);
    // A legacy record: 0x11 filler, 80 at byte 1 and PROTO_LEGACY at byte 2. It yields version 2,
    // cols and my_cols both 80, rows 0 and protocol 0.
    std::string rec(64, '\x11');
    rec[1] = 80;
    rec[2] = PROTO_LEGACY;
    send_bytes(p.far, rec);
    murmo_user(p.user->fd);
    EXPECT_EQ(p.user->stream.param.version_major, 2);
    EXPECT_EQ(p.user->stream.param.cols, 80);
    EXPECT_EQ(p.user->stream.param.my_cols, 80);
    EXPECT_EQ(p.user->stream.param.rows, 0);
    EXPECT_EQ(p.user->stream.param.protocol, 0);
    EXPECT_TRUE(on_list(connect_list, p.user));
}

// Every way the first exchange can break frees the record and closes the
// stream; nothing is left on either list.
TEST_F(FirstExchange, BrokenExchangesFreeTheRecord)
{
    struct Case {
        const char* what;
        std::string edit;     // sent before connect_user
        std::string record;   // sent before murmo_user (when edit is complete)
        bool refuse_window;
    };
    // Protocol byte 99 matches no known kind.
    std::string unknown(64, '\0');
    unknown[2] = 99;
    const std::vector<Case> cases = {
        {"closes after one edit byte", bytes({RUB_MARK}), "", false},
        {"closes mid-record", bytes({RUB_MARK, 0x15, 0x17}), std::string(10, '\0'), false},
        {"unknown protocol byte", bytes({RUB_MARK, 0x15, 0x17}), unknown, false},
        {"no room for the window", bytes({0x7F, 0x15, 0x17}), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture_reset();
        recorder().refuse_open = c.refuse_window;
        test_peer p = stream_user("bob");
        const int fd = p.user->fd;
        send_bytes(p.far, c.edit);
        // Closing the far side's writing half makes connect_user see end of stream rather than
        // wait for the missing edit bytes.
        if (c.edit.size() < 3)
            shutdown(p.far, SHUT_WR);
        connect_user(fd);
        // murmo_user runs only when connect_user should have succeeded, that is, when all three
        // edit bytes arrived and the window opened.
        if (c.edit.size() == 3 && !c.refuse_window) {
            send_bytes(p.far, c.record);
            if (c.record.size() < 64)
                shutdown(p.far, SHUT_WR);
            murmo_user(fd);
        }
        EXPECT_EQ(wait_list, nullptr);
        EXPECT_EQ(connect_list, nullptr);
        EXPECT_EQ(fd_to_user[fd], nullptr);
        EXPECT_FALSE(fd_registered(fd));
        drain(p.far);
        EXPECT_TRUE(stream_closed(p.far));
    }
}

TEST_F(FirstExchange, UnknownDescriptorIsDropped)
{
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    // Each callback, handed a registered descriptor that fd_to_user does not map to a record, must
    // drop its registration.
    for (auto callback : {connect_user, murmo_user, read_user}) {
        add_fd(sv[0], callback);
        callback(sv[0]);
        EXPECT_FALSE(fd_registered(sv[0]));
    }
    close(sv[0]);
    close(sv[1]);
}
