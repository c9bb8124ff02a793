// The session of an encrypted stream against a far end written from the
// wire layout (support/sealed_peer.h).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/peer/stream_crypto.h"
#include "support/sealed_peer.h"

namespace {

// A signing keypair made fresh in each SetUp; test_sign and signer read these globals, so they
// stand for our identity in every session of this file.
unsigned char test_pk[crypto_sign_PUBLICKEYBYTES];
unsigned char test_sk[crypto_sign_SECRETKEYBYTES];

// Signs the n bytes at msg with test_sk into sig; the null length pointer is allowed because a
// detached signature has a fixed size.
void test_sign(unsigned char sig[IDENTITY_SIG_SIZE], const unsigned char* msg, std::size_t n)
{
    crypto_sign_detached(sig, nullptr, msg, n, test_sk);
}

// Passed to open_session so our opening carries a proof under test_pk; open_both checks that the
// far end reports exactly this key back.
const proof_signer signer{test_pk, test_sign};

const unsigned char* u8(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Builds the string from a pointer and a count, so zero bytes inside records, keys and openings
// are kept rather than ending the string.
std::string text_of(const unsigned char* p, int n)
{
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

// A session of ours keyed with a sealed_peer, both openings taken.
class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(test_pk, test_sk);
        // Only byte 2 is set here, to PROTO_CURRENT, and the rest starts zeroed; make_offer fills
        // in the offer, which OfferLayout then checks byte by byte.
        unsigned char record[HANDSHAKE_SIZE] = {0, 0, PROTO_CURRENT};
        // The returned session state is owned by the fixture and freed in TearDown, including the
        // TearDown calls made between cases.
        crypto = make_offer(record);
        ours = text_of(record, HANDSHAKE_SIZE);
        theirs = far.handshake();
    }
    void TearDown() override { free_crypto(crypto); }

    // Both openings exchanged; the far end's proof checked by us and ours
    // by the far end.
    void open_both()
    {
        unsigned char opening[OPENING_SIZE];
        // Our side must take the far handshake first; open_session writes our opening, which the
        // far end checks below.
        ASSERT_EQ(open_session(crypto, u8(theirs), signer, opening), seal_fault::none);
        // The far opening is built from our handshake before the far end takes ours, the same
        // order secure() uses on a live stream.
        const std::string far_opening = far.opening(ours);
        std::string our_key;
        ASSERT_TRUE(far.take_opening(text_of(opening, OPENING_SIZE), &our_key));
        EXPECT_EQ(our_key, text_of(test_pk, 32));
        unsigned char key[IDENTITY_KEY_SIZE];
        // Checks the far end's proof and hands back its signing key; only after both openings does
        // session_open report true.
        ASSERT_EQ(take_opening(crypto, u8(far_opening), key), seal_fault::none);
        EXPECT_EQ(text_of(key, 32), text_of(far.sign_pk, 32));
        EXPECT_TRUE(session_open(crypto));
    }

    // Feeds `bytes` in reads of `step`; the plain records, or the fault.
    std::vector<std::string> feed(const std::string& bytes, std::size_t step, seal_fault* fault)
    {
        // open_record keeps a partial record inside the session between calls, so cutting the
        // bytes at any step must not change the records that come out.
        std::vector<std::string> records;
        *fault = seal_fault::none;
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            const std::string part = bytes.substr(at, step);
            const unsigned char* in = u8(part);
            int n = static_cast<int>(part.size());
            unsigned char* text;
            int len;
            int got;
            // A return of 1 gives one whole record and advances in and n; 0 means the bytes so far
            // were taken and more are needed; below 0 is a fault.
            while ((got = open_record(crypto, &in, &n, &text, &len, fault)) == 1)
                records.push_back(text_of(text, len));
            // On a fault the rest of the bytes are never fed, so records holds only what came
            // before the bad one.
            if (got < 0)
                return records;
        }
        return records;
    }

    sealed_peer far;
    stream_crypto* crypto = nullptr;
    std::string ours, theirs;
};

}  // namespace

TEST_F(Session, OfferLayout)
{
    // Byte 20 is the offer flag, set to 1; bytes 21 to 23 and 56 to 63 stay zero.
    EXPECT_EQ(ours[20], 1);
    EXPECT_EQ(ours.substr(21, 3), std::string(3, '\0'));
    EXPECT_EQ(ours.substr(56), std::string(8, '\0'));
    EXPECT_TRUE(offers_encryption(u8(ours)));
    EXPECT_TRUE(offers_encryption(u8(theirs)));
    // Zeros (older versions), an unknown version and the older kind's
    // record offer nothing.
    for (auto [at, value] : {std::pair{20, 0}, {20, 2}, {20, 0xFF}, {2, int(PROTO_LEGACY)}}) {
        std::string r = ours;
        r[at] = static_cast<char>(value);
        EXPECT_FALSE(offers_encryption(u8(r))) << at << "=" << value;
    }
}

TEST_F(Session, RecordsBothWaysWhateverTheReads)
{
    open_both();
    // Ours, read by the far end.
    unsigned char out[SEALED_MAX];
    std::string sent;
    // The second text holds raw high bytes, which must come out unchanged, since sealing carries
    // them as ordinary text.
    for (const char* t : {"hello", "\xfd\x08zpacket", "x"})
        sent += text_of(out, seal_record(crypto, u8(std::string(t)), int(std::strlen(t)), out));
    std::string plain;
    ASSERT_TRUE(far.open_all(sent, &plain));
    EXPECT_EQ(plain, "hello\xfd\x08zpacketx");

    // The far end's, one record the largest allowed; read byte by byte,
    // in reads that cut the lengths, and in one piece.
    const std::vector<std::string> texts = {"a", std::string(SEALED_TEXT_MAX, 'b'), "end"};
    std::vector<std::string> got;
    // Step 1 feeds byte by byte, step 3 cuts the two-byte lengths and the records, and 100000
    // takes the whole stream in one read.
    for (std::size_t step : {std::size_t(1), std::size_t(3), std::size_t(100000)}) {
        std::string stream;
        for (const std::string& t : texts)
            stream += far.seal(t);
        seal_fault fault;
        EXPECT_EQ(feed(stream, step, &fault), texts) << step;
        EXPECT_EQ(fault, seal_fault::none);
    }
}

// Every way a received record can be wrong ends the session at that record:
// nothing of it comes out, and nothing after it.
TEST_F(Session, BadRecordsAreFaults)
{
    struct Case {
        const char* what;
        std::string (*spoil)(sealed_peer& far);
        seal_fault fault;
    };
    // Any secretstream tag other than the plain message tag is expected to end the session as
    // bad_tag.
    constexpr unsigned char END = crypto_secretstream_xchacha20poly1305_TAG_FINAL;
    constexpr unsigned char REKEY = crypto_secretstream_xchacha20poly1305_TAG_REKEY;
    const std::vector<Case> cases = {
        {"a flipped byte of the text",
         [](sealed_peer& f) { auto r = f.seal("secret"); r[5] ^= 1; return r; },
         seal_fault::bad_record},
        {"a flipped byte of the MAC",
         [](sealed_peer& f) { auto r = f.seal("secret"); r.back() ^= 0x80; return r; },
         seal_fault::bad_record},
        {"a record replayed (its first time passes)",
         [](sealed_peer& f) { auto r = f.seal("fine"); return r + r; }, seal_fault::bad_record},
        {"records swapped",
         [](sealed_peer& f) { auto a = f.seal("1"); auto b = f.seal("2"); return b + a; },
         seal_fault::bad_record},
        {"a length below the MAC",
         [](sealed_peer&) { return std::string("\x00\x10", 2) + std::string(16, 'x'); },
         seal_fault::bad_length},
        {"a length of zero", [](sealed_peer&) { return std::string("\x00\x00", 2); },
         seal_fault::bad_length},
        {"a length past the largest record",
         [](sealed_peer&) { return std::string("\x40\x12", 2); }, seal_fault::bad_length},
        {"the end tag", [](sealed_peer& f) { return f.seal("bye", END); }, seal_fault::bad_tag},
        {"a rekey tag", [](sealed_peer& f) { return f.seal("k", REKEY); }, seal_fault::bad_tag},
    };
    // Each case starts over with a new far end and a new session, so a fault or the replay of one
    // case cannot carry into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        far = sealed_peer();
        SetUp();
        open_both();
        const std::string spoilt = c.spoil(far);
        const std::string after = far.seal("after");
        seal_fault fault;
        // Fed byte by byte; only the first copy of the replayed record may come out, as "fine",
        // before the fault.
        const auto got = feed(spoilt + after, 1, &fault);
        EXPECT_LE(got.size(), 1u);
        for (const std::string& g : got)
            EXPECT_EQ(g, "fine");
        EXPECT_EQ(fault, c.fault);
        // The session stays dead.
        const unsigned char* in = u8(after);
        // Even a single byte of a good record after the fault gets -1, so the session stays dead.
        int n = 1;
        unsigned char* text;
        int len;
        EXPECT_EQ(open_record(crypto, &in, &n, &text, &len, &fault), -1);
    }
}

// A truncated stream gives nothing of the record it cuts.
TEST_F(Session, TruncatedRecordGivesNothing)
{
    open_both();
    const std::string r = far.seal("whole or nothing");
    seal_fault fault;
    // All but the last byte: no record and no fault, because the record is merely incomplete.
    EXPECT_TRUE(feed(r.substr(0, r.size() - 1), 1, &fault).empty());
    EXPECT_EQ(fault, seal_fault::none);
    const std::vector<std::string> whole = {"whole or nothing"};
    // The last byte alone completes the record held from the call before.
    EXPECT_EQ(feed(r.substr(r.size() - 1), 1, &fault), whole);
}

TEST_F(Session, OwnRecordReflectedIsRefused)
{
    unsigned char opening[OPENING_SIZE];
    // Our own handshake given back as the peer's is refused, and the session never opens.
    EXPECT_EQ(open_session(crypto, u8(ours), signer, opening), seal_fault::reflected);
    EXPECT_FALSE(session_open(crypto));
}

TEST_F(Session, SmallOrderOfferKeyIsRefused)
{
    std::string bad = theirs;
    // Bytes 24 to 55 are the offer's exchange key; an all-zero key has small order, so no shared
    // secret could be derived from it.
    std::memset(bad.data() + 24, 0, 32);   // the neutral point: no shared secret
    unsigned char opening[OPENING_SIZE];
    EXPECT_EQ(open_session(crypto, u8(bad), signer, opening), seal_fault::bad_offer);
}

// Proofs that do not hold for this stream: another signer's signature, a
// proof a relay replays from its stream with the real peer, an opening
// cut or garbled.
TEST_F(Session, ProofsThatDoNotHold)
{
    struct Case {
        const char* what;
        std::string (*opening)(sealed_peer& far, const std::string& ours);
        seal_fault fault;
    };
    const std::vector<Case> cases = {
        {"signed over another stream's records",
         [](sealed_peer& f, const std::string& ours) {
             // The proof is signed over a handshake pair from another stream, so it does not match
             // this stream's records.
             sealed_peer real;
             std::string elsewhere = real.handshake() + f.handshake();
             return f.opening(ours, &elsewhere);
         },
         seal_fault::bad_proof},
        {"signed as the other role",
         [](sealed_peer& f, const std::string& ours) {
             const std::string mine = f.handshake();
             // The role byte and the order of the two records follow which exchange key sorts
             // lower; here both are set as the other side would set them.
             const bool lower = std::memcmp(mine.data() + 24, ours.data() + 24, 32) < 0;
             std::string swapped(sealed_peer::context, sizeof sealed_peer::context);
             swapped.push_back(lower ? 1 : 0);
             swapped += lower ? mine + ours : ours + mine;
             return f.opening(ours, &swapped);
         },
         seal_fault::bad_proof},
        {"a garbled header",
         [](sealed_peer& f, const std::string& ours) {
             auto o = f.opening(ours);
             // Flipping byte 3 of the opening is expected to fail as bad_record.
             o[3] ^= 1;
             return o;
         },
         seal_fault::bad_record},
        {"a wrong proof length",
         [](sealed_peer& f, const std::string& ours) {
             auto o = f.opening(ours);
             // Flipping byte 25 of the opening is expected to fail as bad_length.
             o[25] ^= 1;
             return o;
         },
         seal_fault::bad_length},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        far = sealed_peer();
        SetUp();
        unsigned char opening[OPENING_SIZE];
        // Our side opens normally each time; only the far opening differs between cases.
        ASSERT_EQ(open_session(crypto, u8(theirs), signer, opening), seal_fault::none);
        const std::string far_opening = c.opening(far, ours);
        unsigned char key[IDENTITY_KEY_SIZE];
        EXPECT_EQ(take_opening(crypto, u8(far_opening), key), c.fault);
        // A proof that fails leaves the session unopened, whatever the kind of fault.
        EXPECT_FALSE(session_open(crypto));
    }
}
