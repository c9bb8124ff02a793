// What the probes of hosts found: the daemon generations of hosts that
// answered (kept for the run) and hosts where none answered (kept for
// timing.probe_fail_seconds, so that nothing asks them again meanwhile).
#pragma once

#include <cstdint>

// Set around a call the user asked for: a host remembered as having no
// daemon is probed again.
extern bool probe_again;

struct daemon_cache_entry;

// The entry of a host that may be used now: one that answered, or one that
// did not answer less than a minute ago (types 0) unless probe_again.
daemon_cache_entry* probe_cache_find(std::uint32_t host);
// Remembers the outcome of a probe of host (types 0: nothing answered);
// returns the entry. `alias` is the address the daemon answered from when
// it is another address of the host, else 0. Of a failure, `tried` holds
// the generations asked and `refused` those whose port was closed (the
// host said so); the others kept silent.
daemon_cache_entry* probe_cache_store(std::uint32_t host, unsigned types, std::uint32_t alias,
                                      unsigned tried = 0, unsigned refused = 0);
// Formats into errstr and returns what a host without a daemon means: no
// daemon listens there (every port asked was closed), or none answered
// (a daemon that is down or a firewall that drops its datagrams).
const char* no_daemon_text(std::uint32_t host);
// True the first time it is asked for a host without a daemon: the failure
// is reported once.
bool probe_failure_news(std::uint32_t host);
// The other address a host's daemon answers from (0: none known).
std::uint32_t probe_cache_alias(std::uint32_t host);
// True when a probe of host found no daemon less than a minute ago.
bool known_without_daemon(std::uint32_t host);
// Forgets every probed host; probe_again off.
void reset_probe_cache();
