// Every wait, period and time limit of the client, in one record with its
// defaults. The program only reads it; tests may shorten a member and
// reset_timing() puts the defaults back.
#pragma once

struct client_timing {
    // The event loops (dispatch) and error reports.
    int house_clean_seconds = 16;       // between two house cleanings
    unsigned error_pause_seconds = 2;   // after a report on stderr

    // Daemon transactions (daemon_talk, probe_cache).
    int sendit_wait_seconds = 5;        // for an answer before re-sending
    int sendit_max_sends = 4;           // sends of one request before giving up
    int probe_attempts = 5;             // of a host whose daemons are unknown
    int probe_wait_ms = 4000;           // one probe attempt
    int probe_gather_ms = 500;          // late answers after the first
    int probe_fail_seconds = 60;        // a host without a daemon is not asked again
    int house_answers_ms = 20;          // house-keeping takes its daemons' answers in place

    // Host look-ups (resolver) and outgoing streams (connector).
    int resolve_limit_ms = 2000;        // one look-up; 0: dotted addresses only
    int resolve_cache_seconds = 60;     // an answer is kept
    int connect_limit_ms = 4000;        // one connect in all
    int connect_quick_ms = 100;         // waited in place before going on in the background

    // The keyboard (keyboard): an unfinished key sequence or a lone Escape
    // at the end of a read waits this long for the rest of its key.
    int key_hold_ms = 200;
    // A paste's echo in the local window is put on the screen once a frame.
    int paste_frame_ms = 10;

    // Calls and peers.
    int ring_interval = 30;             // between re-rings and auto-invitation renewals
    int call_limit_seconds = 30;        // one run of a call's steps, daemon answers included
    int crossed_wait_ms = 3000;         // the lower of two crossing calls waits for the other
    int exchange_read_seconds = 5;      // a new stream's whole first exchange
    int notice_read_ms = 1000;          // an auto-invite caller's whole notice
    int notice_quiet_seconds = 60;      // between two lines about silent callers
    int callee_check_ms = 2500;         // a callee's connection waits for its name
    int request_refill_seconds = 8;     // a peer earns one more request
    int peer_stall_ms = 30000;          // a peer's queue sends nothing: it is dropped

    // Commands run in a region (command_runner).
    unsigned exec_pause_seconds = 1;    // after the region is set
    int hangup_grace_ms = 1000;         // from SIGHUP to SIGKILL
    int kill_grace_ms = 5000;           // waited for the killed command
    int reap_step_ms = 10;              // between two looks at it
};

extern client_timing timing;

// Back to the defaults above.
void reset_timing();
