// A murmo peer with an encrypted stream for end-to-end tests, built on the
// client's own session module and its own key pair ($MURMO_HOME):
//
//     sealpeer FD MODE
//
// plays the far end of the connected stream FD: edit characters, a
// handshake record that offers encryption, the opening with its proof.
// Prints "ready FINGERPRINT" (the other side's key) once the other side's
// proof holds, or "refused" when the stream ends before. Then sends the
// sealed text "sealpeer here"; MODE "flip" then sends a record with one
// byte flipped and, after it, "after the flip". Prints "closed" when the
// stream ends.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/peer/identity.h"
#include "client/peer/peer_wire.h"
#include "client/peer/stream_crypto.h"

namespace {

bool read_exactly(int fd, unsigned char* buf, int n)
{
    for (int got = 0; got < n;) {
        const ssize_t r = read(fd, buf + got, static_cast<std::size_t>(n - got));
        if (r <= 0)
            return false;
        got += static_cast<int>(r);
    }
    return true;
}

void write_all(int fd, const unsigned char* buf, int n)
{
    for (int sent = 0; sent < n;) {
        const ssize_t w = write(fd, buf + sent, static_cast<std::size_t>(n - sent));
        if (w <= 0)
            std::exit(1);
        sent += static_cast<int>(w);
    }
}

void send_text(int fd, stream_crypto* c, const char* text, bool flip)
{
    static unsigned char out[SEALED_MAX];
    const int len = seal_record(c, reinterpret_cast<const unsigned char*>(text),
                                static_cast<int>(std::strlen(text)), out);
    if (flip)
        out[len / 2] ^= 0x04;
    write_all(fd, out, len);
}

// The first exchange; the session, or null when the other side gave up.
stream_crypto* open_stream(int fd)
{
    const unsigned char edit[3] = {RUB_MARK, 0x15, 0x17};
    write_all(fd, edit, 3);
    unsigned char theirs[HANDSHAKE_SIZE];
    if (!read_exactly(fd, theirs, 3) || !read_exactly(fd, theirs, HANDSHAKE_SIZE))
        return nullptr;
    param_block p{};
    p.protocol = PROTO_CURRENT;
    p.version_major = 3;
    p.rows = p.my_rows = 10;
    p.cols = p.my_cols = 80;
    p.pid = static_cast<std::uint32_t>(getpid());
    unsigned char ours[HANDSHAKE_SIZE];
    encode_param(ours, p);
    stream_crypto* c = make_offer(ours);
    write_all(fd, ours, HANDSHAKE_SIZE);
    unsigned char opening[OPENING_SIZE];
    if (!offers_encryption(theirs) ||
        open_session(c, theirs, local_signer(), opening) != seal_fault::none)
        return nullptr;
    write_all(fd, opening, OPENING_SIZE);
    unsigned char key[IDENTITY_KEY_SIZE];
    if (!read_exactly(fd, opening, OPENING_SIZE) ||
        take_opening(c, opening, key) != seal_fault::none)
        return nullptr;
    std::printf("ready %s\n", fingerprint(key).c_str());
    std::fflush(stdout);
    return c;
}

// Reads (and opens) until the stream ends.
void read_until_closed(int fd, stream_crypto* c)
{
    unsigned char buf[4096];
    for (;;) {
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0)
            return;
        const unsigned char* in = buf;
        int n = static_cast<int>(r);
        unsigned char* text;
        int len;
        seal_fault fault;
        while (open_record(c, &in, &n, &text, &len, &fault) == 1) {
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const int fd = std::atoi(argv[1]);
    std::string why;
    if (load_identity(&why) != 0) {
        std::fprintf(stderr, "sealpeer: %s\n", why.c_str());
        return 1;
    }
    stream_crypto* c = open_stream(fd);
    if (!c) {
        std::printf("refused\n");
        return 0;
    }
    send_text(fd, c, "sealpeer here", false);
    if (std::strcmp(argv[2], "flip") == 0) {
        poll(nullptr, 0, 1000);
        send_text(fd, c, "forged", true);
        send_text(fd, c, "after the flip", false);
    }
    read_until_closed(fd, c);
    std::printf("closed\n");
    free_crypto(c);
    return 0;
}
