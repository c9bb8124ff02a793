// The program version, shared by murmo and voctod (--version, the title row)
// and the protocol generation murmo announces in its handshake record.
#pragma once

constexpr int VERSION_MAJOR = 3;
constexpr int VERSION_MINOR = 0;
constexpr int VERSION_PATCH = 2;

// "3.0.2", for --version lines.
#define MURMO_VERSION_STRING "3.0.2"
