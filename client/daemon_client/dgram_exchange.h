// Daemon exchanges that never hold the program. Each request is sent,
// re-sent every timing.sendit_wait_seconds (timing.sendit_max_sends times
// in all) and answered through the dispatcher: the daemon sockets are
// watched descriptors and the re-sends are a timer. All exchanges of a
// generation share its socket; an answer goes to the oldest exchange of
// that generation whose daemon sent it and whose type it carries, and of
// two exchanges with one daemon and one type the later is sent only when
// the earlier has ended, so that an answer can belong to one of them only.
// Anything else that arrives is dropped. The probes of hosts (which
// generations a host runs) run here the same way.
#pragma once

#include <cstdint>
#include <functional>

// The end of one exchange: 0 with the answer in `answer` (and in the
// generation's own answer record) while the function runs; -1 when it
// failed (reported); EXCHANGE_UNSENT when the daemon was not asked, being
// remembered as silent or absent (probe_cache.h).
using exchange_done = std::function<void(int rc)>;
constexpr int EXCHANGE_UNSENT = -2;
// The end of a probe: the bit set of the daemon indices that answered.
using probe_done = std::function<void(unsigned types)>;

// Exchanges the request now in the master record (built by the caller)
// with generation d's daemon at host; the request is copied at once, so the
// master record may change meanwhile. `done` may run before this returns
// (an unknown generation, a send that fails).
void sendit(std::uint32_t host, int d, exchange_done done);
// Which daemon generations host runs: from the host cache, or by a probe
// (the callers of a host being probed share its probe). `done` runs before
// this returns when the host is in the cache.
void find_daemon(std::uint32_t host, probe_done done);
// Sends the request now in the master record to generation d's daemon at
// host once, without waiting for an answer (a withdrawal at exit).
void send_once(std::uint32_t host, int d);

// Takes the answers to the exchanges in flight as they come, and those to
// the requests their callbacks send, for at most limit_ms: house-keeping's
// requests to daemons that answer at once then end in the same wake-up of
// the loop instead of one each.
void gather_answers(int limit_ms);
// Exchanges and probes not yet ended.
int dgram_in_flight();
// Forgets every exchange and probe (their callbacks are not called).
void reset_dgram_exchanges();
