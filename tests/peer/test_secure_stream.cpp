// A stream between two murmos of this version, with the far end played by
// sealed_peer on a socketpair: the offer, the openings, the check of the
// peer's key, every later byte sealed each way, and a stream that fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "client/core/timing.h"
#include "client/core/user.h"
#include "client/menus/menu_engine.h"
#include "client/peer/identity.h"
#include "client/peer/invite.h"
#include "client/peer/peer_queue.h"
#include "client/peer/peer_stream.h"
#include "client/peer/secure_stream.h"
#include "client/peer/stream_crypto.h"
#include "client/screen/interpreter.h"
#include "peer_test_util.h"
#include "support/recording_display.h"
#include "support/sealed_peer.h"

namespace {

const unsigned char* u8(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

void type_into_me(const char* text)
{
    show_input(me, u8(text), static_cast<int>(std::strlen(text)));
}

// True when a drawn row of the local window holds `text`.
bool local_window_says(const std::string& text)
{
    for (int row = 0; row < me->window.win_rows; row++)
        if (recorder().row_text(me, row).find(text) != std::string::npos)
            return true;
    return false;
}

class SecureStream : public PeerTest {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/murmo-secure-XXXXXX";
        home = mkdtemp(dir);
        setenv("MURMO_HOME", home.c_str(), 1);
        unsetenv(CLEAR_STREAMS_ENV);
        PeerTest::SetUp();
    }
    void TearDown() override
    {
        PeerTest::TearDown();
        unsetenv(CLEAR_STREAMS_ENV);
        unsetenv("MURMO_HOME");
        std::filesystem::remove_all(home);
    }

    // A record on wait_list whose stream is a socketpair, its edit
    // characters of our kind in, and our handshake record out (returned).
    std::string start(test_peer* p, const char* name = "bob")
    {
        *p = stream_user(name);
        send_bytes(p->far, bytes({RUB_MARK, 0x15, 0x17}));
        connect_user(p->user->fd);
        return drain(p->far);
    }

    // start, then both openings: the stream is secured and connected.
    void secure(test_peer* p, sealed_peer* far, const char* name = "bob")
    {
        const std::string ours = start(p, name);
        send_bytes(p->far, far->handshake());
        murmo_user(p->user->fd);
        const std::string far_opening = far->opening(ours);
        ASSERT_TRUE(far->take_opening(drain(p->far)));
        send_bytes(p->far, far_opening);
        secure_user(p->user->fd);
        ASSERT_TRUE(on_list(connect_list, p->user));
    }

    std::string home;
};

}  // namespace

TEST_F(SecureStream, BothOfferTheStreamIsSealedEachWay)
{
    type_into_me("hi there");
    test_peer p;
    sealed_peer far;
    const std::string ours = start(&p);
    ASSERT_EQ(ours.size(), 64u);
    EXPECT_TRUE(offers_encryption(u8(ours)));

    send_bytes(p.far, far.handshake(31337));
    murmo_user(p.user->fd);
    const std::string far_opening = far.opening(ours);
    const std::string opening = drain(p.far);
    std::string our_key;
    ASSERT_TRUE(far.take_opening(opening, &our_key));
    EXPECT_EQ(our_key, std::string(reinterpret_cast<const char*>(identity_public_key()), 32));

    // Until the peer's proof holds: not connected, nothing more goes.
    EXPECT_TRUE(on_list(wait_list, p.user));
    EXPECT_FALSE(p.user->stream.secured);
    send_winch(p.user);
    EXPECT_EQ(peer_write(p.user, "early", 5), 0);
    EXPECT_EQ(drain(p.far), "");

    send_bytes(p.far, far_opening);
    secure_user(p.user->fd);
    EXPECT_TRUE(on_list(connect_list, p.user));
    EXPECT_TRUE(p.user->stream.secured);
    EXPECT_EQ(p.user->stream.param.pid, 31337u);
    EXPECT_STREQ(p.user->stream.peer_fingerprint, fingerprint(far.sign_pk).c_str());

    // Our window, then our typing: sealed, never in clear on the wire.
    send_users(me, u8(std::string("secret words")), 12);
    const std::string wire = drain(p.far);
    EXPECT_EQ(wire.find("hi there"), std::string::npos);
    EXPECT_EQ(wire.find("secret"), std::string::npos);
    std::string plain;
    ASSERT_TRUE(far.open_all(wire, &plain));
    EXPECT_NE(plain.find("hi there"), std::string::npos);
    EXPECT_NE(plain.find("secret words"), std::string::npos);

    // The peer's text and packets, sealed, reach the window as before.
    const std::string size = bytes({OOB_MARK, 8, OOB_MY_SIZE, 0, 0, 0, 0, 30, 0, 100});
    const std::string first = far.seal("yo" + size);
    send_bytes(p.far, first + far.seal("!"));
    read_user(p.user->fd);
    EXPECT_EQ(buffer_row(p.user, 0), "yo!");
    EXPECT_EQ(p.user->stream.param.cols, 100);
}

// A record that fails closes that stream at once: nothing of it is shown,
// the local window says why, the party's window keeps what came before,
// and the conversation with the others goes on.
TEST_F(SecureStream, FailedRecordClosesOnlyThatStream)
{
    test_peer carol = peer("carol", 3);
    test_peer p;
    sealed_peer far;
    secure(&p, &far);
    drain(p.far);
    const int fd = p.user->fd;
    const std::string good = far.seal("before ");
    std::string bad = far.seal("forged");
    bad[4] ^= 0x20;
    send_bytes(p.far, good + bad);
    read_user(fd);

    EXPECT_FALSE(on_list(connect_list, p.user));
    EXPECT_EQ(fd_to_user[fd], nullptr);
    EXPECT_EQ(buffer_row(p.user, 0), "before");
    EXPECT_TRUE(local_window_says("bob@" + std::string(p.user->host_str) +
                                  ": a record failed authentication; the stream is closed"));
    drain(p.far);
    char c;
    EXPECT_EQ(read(p.far, &c, 1), 0);   // closed

    drain(carol.far);
    send_users(me, u8(std::string("still here")), 10);
    EXPECT_EQ(drain(carol.far), "still here");
}

TEST_F(SecureStream, ProofThatFailsRefusesThePeer)
{
    test_peer p;
    sealed_peer far;
    const std::string ours = start(&p);
    send_bytes(p.far, far.handshake());
    murmo_user(p.user->fd);
    drain(p.far);
    const std::string elsewhere = sealed_peer().handshake() + ours;
    send_bytes(p.far, far.opening(ours, &elsewhere));
    const int fd = p.user->fd;
    secure_user(fd);
    EXPECT_EQ(wait_list, nullptr);
    EXPECT_EQ(connect_list, nullptr);
    EXPECT_EQ(fd_to_user[fd], nullptr);
    EXPECT_TRUE(local_window_says("its proof of identity failed; the stream is closed"));
}

// Either side that does not offer keeps the stream clear, as before.
TEST_F(SecureStream, NoOfferOnEitherSideIsClear)
{
    for (bool we_offer : {false, true}) {
        SCOPED_TRACE(we_offer ? "the peer offers nothing" : "streams kept clear here");
        fixture_reset();
        if (!we_offer)
            setenv(CLEAR_STREAMS_ENV, "1", 1);
        else
            unsetenv(CLEAR_STREAMS_ENV);
        type_into_me("plain");
        test_peer p;
        sealed_peer far;
        const std::string ours = start(&p);
        EXPECT_EQ(offers_encryption(u8(ours)), we_offer);
        std::string theirs = far.handshake();
        if (we_offer)
            theirs[20] = 0;
        send_bytes(p.far, theirs);
        murmo_user(p.user->fd);
        EXPECT_TRUE(on_list(connect_list, p.user));
        EXPECT_FALSE(p.user->stream.secured);
        EXPECT_NE(drain(p.far).find("plain"), std::string::npos);
    }
}

// A peer that offers but never sends its opening is dropped at the first
// exchange's deadline, like one that never sends its record.
TEST_F(SecureStream, MissingOpeningMeetsTheDeadline)
{
    timing.exchange_read_seconds = 1;
    test_peer p;
    sealed_peer far;
    start(&p);
    send_bytes(p.far, far.handshake());
    murmo_user(p.user->fd);
    const int fd = p.user->fd;
    EXPECT_TRUE(run_loop_until([&] { return wait_list == nullptr; }, 5000));
    EXPECT_EQ(fd_to_user[fd], nullptr);
}

// The peer's key is remembered on first contact; another key for the same
// user@host later is refused, naming what to do, and the remembered key
// still works.
TEST_F(SecureStream, ChangedKeyIsRefused)
{
    sealed_peer first, impostor;
    test_peer p;
    secure(&p, &first);
    const std::string who = "bob@" + std::string(p.user->host_str);
    free_user(p.user);

    const std::string ours = start(&p);
    send_bytes(p.far, impostor.handshake());
    murmo_user(p.user->fd);
    send_bytes(p.far, impostor.opening(ours));
    secure_user(p.user->fd);
    EXPECT_EQ(wait_list, nullptr);
    EXPECT_EQ(connect_list, nullptr);
    EXPECT_TRUE(local_window_says(who + ": KEY CHANGED, refused; if expected: murmo --forget-key " +
                                  who));

    sealed_peer again = first;   // the same signing key, a fresh stream key
    crypto_kx_keypair(again.kx_pk, again.kx_sk);
    secure(&p, &again);
    EXPECT_TRUE(p.user->stream.secured);
}

// A party whose key is remembered that now comes in clear (an older murmo,
// or someone on the path who removed the offer) is let in, loudly.
TEST_F(SecureStream, KnownPartyInClearIsWarnedAbout)
{
    sealed_peer known;
    test_peer p;
    secure(&p, &known);
    const std::string who = "bob@" + std::string(p.user->host_str);
    free_user(p.user);

    start(&p);
    std::string stripped = known.handshake();
    stripped[20] = 0;
    send_bytes(p.far, stripped);
    murmo_user(p.user->fd);
    EXPECT_TRUE(on_list(connect_list, p.user));
    EXPECT_FALSE(p.user->stream.secured);
    std::string box;
    for (const menu_item* m = menu_ptr; m && m->key != '\0'; ++m)
        box += std::string(m->item ? m->item : "") + "\n";
    EXPECT_NE(box.find(who + ": NOT ENCRYPTED, though its key"), std::string::npos) << box;
}

// With private-only set, a stream that cannot be encrypted gets no window:
// a plain talk peer, a murmo that offers nothing, one of the older kind.
TEST_F(SecureStream, PrivateOnlyRefusesClearStreams)
{
    std::string older(64, '\0');
    older[1] = 80;
    older[2] = PROTO_LEGACY;
    std::string no_offer = sealed_peer().handshake();
    no_offer[20] = 0;
    const struct {
        const char* what;
        std::string edit, record;
    } cases[] = {
        {"plain talk", bytes({0x7F, 0x15, 0x17}), ""},
        {"a murmo that offers nothing", bytes({RUB_MARK, 0x15, 0x17}), no_offer},
        {"the older kind", bytes({RUB_MARK, 0x15, 0x17}), older},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture_reset();
        require_private = true;
        const test_peer t = stream_user("tom");
        const int fd = t.user->fd;
        send_bytes(t.far, c.edit);
        connect_user(fd);
        if (!c.record.empty()) {
            send_bytes(t.far, c.record);
            murmo_user(fd);
        }
        EXPECT_EQ(wait_list, nullptr);
        EXPECT_EQ(connect_list, nullptr);
        EXPECT_EQ(fd_to_user[fd], nullptr);
        EXPECT_TRUE(local_window_says(
            "tom@hosta cannot encrypt (plain talk or older murmo): refused by private-only"));
    }
    fixture_reset();
    require_private = true;
    test_peer p;
    sealed_peer far;
    secure(&p, &far);
    EXPECT_TRUE(p.user->stream.secured);
}
