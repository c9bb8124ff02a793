// The auto-invite notice: one 78-byte packet, written alone on a connection
// to a murmo's auto-invite port, naming the caller.
#pragma once

#include <cstddef>

constexpr std::size_t AUTO_NOTICE_SIZE = 78;
constexpr unsigned char AUTO_NOTICE_TYPE = 0x85;   // V2_AUTO

// Byte 0 the type, byte 1 zero, bytes 2-13 the caller's login name (at most
// 11 characters, NUL-padded), bytes 14-77 its host (at most 63, NUL-padded).
void fill_auto_notice(unsigned char* pkt, const char* name, const char* host);
