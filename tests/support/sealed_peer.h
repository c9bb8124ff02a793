// The far end of an encrypted peer stream for tests, written from the wire
// layout (docs/ARCHITECTURE.md, "Encrypted streams") with libsodium alone: it checks the client's
// module against the layout, and can send what the module never would
// (an end tag, a proof signed over the wrong bytes).
#pragma once

#include <sodium.h>

#include <cstring>
#include <string>

#include "client/core/user.h"
#include "client/peer/peer_wire.h"

class sealed_peer {
public:
    static constexpr char context[] = "murmo encrypted stream proof v1";

    sealed_peer()
    {
        if (sodium_init() < 0)
            abort();
        crypto_kx_keypair(kx_pk, kx_sk);
        crypto_sign_keypair(sign_pk, sign_sk);
    }

    // A current-kind handshake record that offers encryption.
    std::string handshake(std::uint32_t pid = 4242)
    {
        param_block p{};
        p.protocol = PROTO_CURRENT;
        p.version_major = 3;
        p.rows = 24;
        p.cols = 80;
        p.my_rows = 11;
        p.my_cols = 80;
        p.pid = pid;
        unsigned char wire[HANDSHAKE_SIZE];
        encode_param(wire, p);
        wire[20] = 1;
        std::memcpy(wire + 24, kx_pk, 32);
        mine.assign(reinterpret_cast<char*>(wire), sizeof wire);
        return mine;
    }

    // Keys from the other side's record; our opening: header, sealed proof.
    // `transcript_of` replaces the records the proof signs (a relay's replay).
    std::string opening(const std::string& theirs, const std::string* transcript_of = nullptr)
    {
        other = theirs;
        const auto* their_pk = reinterpret_cast<const unsigned char*>(theirs.data()) + 24;
        lower = std::memcmp(kx_pk, their_pk, 32) < 0;
        unsigned char tx_key[32];
        if (lower)
            keys_ok = crypto_kx_client_session_keys(rx_key, tx_key, kx_pk, kx_sk, their_pk) == 0;
        else
            keys_ok = crypto_kx_server_session_keys(rx_key, tx_key, kx_pk, kx_sk, their_pk) == 0;
        unsigned char header[24];
        crypto_secretstream_xchacha20poly1305_init_push(&tx, header, tx_key);
        const std::string msg = transcript_of ? *transcript_of : transcript(lower);
        unsigned char sig[64];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()),
                             msg.size(), sign_sk);
        std::string proof(reinterpret_cast<char*>(sign_pk), 32);
        proof.append(reinterpret_cast<char*>(sig), 64);
        return std::string(reinterpret_cast<char*>(header), 24) + seal(proof);
    }

    // What a proof by the side of role `signer_lower` signs on this stream.
    std::string transcript(bool signer_lower) const
    {
        std::string msg(context, sizeof context);
        msg.push_back(signer_lower ? 0 : 1);
        msg += lower ? mine + other : other + mine;
        return msg;
    }

    // Takes the other side's opening; true when its proof holds. Its key
    // lands in `key`.
    bool take_opening(const std::string& opening, std::string* key = nullptr)
    {
        const auto* in = reinterpret_cast<const unsigned char*>(opening.data());
        if (opening.size() != 139 ||
            crypto_secretstream_xchacha20poly1305_init_pull(&rx, in, rx_key) != 0)
            return false;
        std::string proof;
        if (!open_all(opening.substr(24), &proof) || proof.size() != 96)
            return false;
        const std::string msg = transcript(!lower);
        const auto* p = reinterpret_cast<const unsigned char*>(proof.data());
        if (key)
            key->assign(proof, 0, 32);
        const auto* m = reinterpret_cast<const unsigned char*>(msg.data());
        return crypto_sign_verify_detached(p + 32, m, msg.size(), p) == 0;
    }

    // One record of `text` with `tag`.
    std::string seal(const std::string& text,
                     unsigned char tag = crypto_secretstream_xchacha20poly1305_TAG_MESSAGE)
    {
        std::string out(2 + text.size() + 17, '\0');
        auto* o = reinterpret_cast<unsigned char*>(out.data());
        unsigned long long len = 0;
        crypto_secretstream_xchacha20poly1305_push(
            &tx, o + 2, &len, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
            nullptr, 0, tag);
        o[0] = static_cast<unsigned char>(len >> 8);
        o[1] = static_cast<unsigned char>(len);
        return out;
    }

    // The plain text of whole records in `bytes`, appended to *text; false
    // at a record that fails (or bytes left over).
    bool open_all(const std::string& bytes, std::string* text)
    {
        std::size_t at = 0;
        while (at + 2 <= bytes.size()) {
            const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
            const std::size_t len = static_cast<std::size_t>(b[0] << 8 | b[1]);
            if (len < 17 || at + 2 + len > bytes.size())
                return false;
            std::string plain(len - 17, '\0');
            unsigned long long plain_len = 0;
            unsigned char tag = 0;
            if (crypto_secretstream_xchacha20poly1305_pull(
                    &rx, reinterpret_cast<unsigned char*>(plain.data()), &plain_len, &tag, b + 2,
                    len, nullptr, 0) != 0)
                return false;
            text->append(plain, 0, plain_len);
            at += 2 + len;
        }
        return at == bytes.size();
    }

    unsigned char sign_pk[32], sign_sk[64];
    unsigned char kx_pk[32], kx_sk[32];
    bool keys_ok = false;

private:
    std::string mine, other;
    bool lower = false;
    unsigned char rx_key[32];
    crypto_secretstream_xchacha20poly1305_state tx, rx;
};
