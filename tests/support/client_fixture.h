// Client state for unit tests: a local user `me` made without the password
// database or the network, and peers that share its host.
#pragma once

#include <cstdint>
#include <functional>

struct user_record;

// Returns the state of every client module, layer by layer, to what a fresh
// start has: records freed, lists, tables, caches, queues and flags empty,
// daemon sockets and the auto-invite port closed, timing back to its
// defaults. Hooks and the installed display are wiring and stay.
void reset_client();

// reset_client, then no pause after reports on stderr, a fresh recording
// display and `me` ("me@hosta", 127.0.0.1) with a 24 x 80 window.
user_record* fixture_reset(int rows = 24, int cols = 80);

// A peer record made by new_user on me's host, with its edit characters set
// (0xFE, 0x15, 0x17), param.version_major = `version_major`, and a window
// opened through the recording display. Not on any list.
user_record* fixture_peer(const char* name, int version_major = 3);

// Runs passes of the main loop, as the program does (but it never ends
// there, cleans no house and asks no waiting question), until `done` holds
// or `limit_ms` have passed; returns done().
bool run_loop_until(const std::function<bool()>& done, long limit_ms = 30000);
