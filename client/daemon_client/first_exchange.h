// The first bytes of a new stream (the edit characters, the handshake
// record, the auto-invite notice) are gathered as they arrive, kept per
// descriptor, so that a peer that sends slowly or not at all holds up
// nothing else. The whole first exchange of a stream has one deadline,
// timing.exchange_read_seconds from accept or connect.
#pragma once

constexpr int FIRST_RECORD_MAX = 144;   // the largest record gathered (a key proof)

// Called for a stream whose first exchange missed its deadline, after the
// stream has been forgotten here; it closes the stream.
using exchange_expired = void (*)(int fd);

// Starts the clock of fd's first exchange (a second call keeps the first
// deadline): `limit_ms` from now, or timing.exchange_read_seconds when 0.
void start_exchange(int fd, exchange_expired expired, long limit_ms = 0);
// Takes without waiting what has arrived of fd's next record of n bytes.
// Returns 1 with the record in *record when all n bytes are there (the
// next call gathers a new record), 0 while bytes are missing, -1 at the end
// of the stream or on a read error. A stream not started gets the clock
// with `expired` on its first call.
int gather_record(int fd, int n, const unsigned char** record, exchange_expired expired);
// fd's first exchange is over, or its stream closed: forget it.
void end_exchange(int fd);
bool in_exchange(int fd);
// Forgets every stream in its first exchange (the streams are left alone).
void reset_exchanges();
