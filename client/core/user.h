// User records: one per participant, the local user `me` included, and the
// lists and tables that hold them.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <ctime>

#include "client/screen/cell.h"

// Option flag bits of `flags` and `def_flags`.
constexpr std::uint32_t FLAG_RAW = 0x01;
constexpr std::uint32_t FLAG_SCROLL = 0x02;
constexpr std::uint32_t FLAG_WRAP = 0x04;
constexpr std::uint32_t FLAG_IMPORT = 0x08;
constexpr std::uint32_t FLAG_INVITE = 0x10;
constexpr std::uint32_t FLAG_RING = 0x20;
constexpr std::uint32_t FLAG_XWIN = 0x40;
constexpr std::uint32_t FLAG_ASIDES = 0x80;
constexpr std::uint32_t FLAG_LOCKED = 0x40000000;

constexpr int MAX_FDS = 256;          // size of fd_to_user and the dispatch tables
constexpr int FULL_NAME_SIZE = 50;    // full_name buffer; at most 49 characters

// The 64-byte handshake block exchanged by peers of this system. On the wire
// its 16- and 32-bit fields are big-endian; in a user record, host order.
struct param_block {
    std::uint8_t rows8;
    std::uint8_t cols8;
    std::uint8_t protocol;
    std::uint8_t zero;
    std::uint16_t version_major;
    std::uint16_t version_minor;
    std::uint16_t rows;
    std::uint16_t cols;
    std::uint16_t my_rows;
    std::uint16_t my_cols;
    std::uint32_t pid;
    std::uint8_t spare[44];
};
static_assert(sizeof(param_block) == 64);

struct curses_win;
struct window_history;
struct transcript_state;
struct interp_state;
struct stream_crypto;
struct user_record;

using packet_handler = void (*)(user_record* user, unsigned char* pkt);

// A call to the party while it is being called: where it stands, what
// the daemons said, and the run of steps under way with its deadline. The
// steps (peer/call_steps.h) follow each other as the daemons answer; an
// answer for a run that has ended (connected, given up, overtaken) finds
// another `run` number and is dropped.
struct call_part {
    std::uint8_t phase;        // CALL_* (peer/call_status.h)
    std::uint8_t step;         // the step whose answer is awaited (CALL_STEP_*)
    int daemon_type;           // the generation both hosts run; 0 until chosen
    std::uint32_t local_invite_id, remote_invite_id;
    std::time_t last_ring;     // our invitation last left or renewed
    long deadline_ms;          // the run under way ends by then (monotonic); 0: none
    unsigned run;              // number of the latest run of steps
    int announce;              // ring once our invitation is left
    int round;                 // stale invitations deleted in this run
    int ring_answer;           // the daemon's answer to a failed announcement; -1 none
    bool drop_on_failure;      // a failed ring drops the party
    bool via_invitation;       // the stream was made to the party's own invitation
    sockaddr_in invitation;    // the party's invitation we last connected to
    bool unreachable;          // connecting to it failed: the party is asked to connect
    bool connect_after_ring;   // the ring under way is followed by a wait, then a connect
};

// The party's stream: what was agreed on it, the packet being gathered
// from it, and the bytes it has not taken yet.
struct stream_part {
    std::uint8_t edit_rub, edit_kill, edit_word;
    param_block param;
    unsigned char* pkt_buf;
    int pkt_size;
    unsigned char* pkt_ptr;
    int pkt_left;
    packet_handler pkt_done;
    int oob_pending;
    unsigned char* queue_buf;  // bytes the stream has not taken yet
    int queue_size;            // allocated size of queue_buf
    int queue_head, queue_len; // the waiting bytes: queue_len from queue_head
    long queue_moved_ms;       // monotonic: the queue last sent a byte, or began
    int stalled;               // queue passed its limit or stood still; the peer is dropped
    stream_crypto* crypto;     // the stream's keys and record state (peer/stream_crypto.h); null: clear
    std::uint8_t secured;      // every byte each way is encrypted and the peer's key checked
    char peer_fingerprint[44]; // the fingerprint of the peer's key; "" when none
};

// The party's window: its text, cursor and region, and what keeps its past.
struct window_part {
    std::uint16_t win_rows, win_cols;   // size of the text buffer
    std::uint16_t rows, cols;           // active part (a region may be smaller)
    cell_t** lines;            // win_rows rows of win_cols cells
    std::uint8_t at_edge;
    int y, x;
    int scroll_top, scroll_bottom;
    int region_on;
    int region_rows, region_cols;   // the size last asked of set_win_region
    curses_win* win;
    window_history* history;   // lines that left the window (screen/history.h)
    transcript_state* script;  // transcript written to out_fd (screen/transcript.h)
    interp_state* interp;      // the text interpreter's parse state (screen/interpreter.cpp)
};

struct user_record {
    user_record* next;         // link of connect_list, wait_list or gone_list
    user_record* user_next;    // link of user_list
    int fd;                    // listening socket, then the data stream; 0 = none
    int out_fd;                // copy of this party's output; > 0 when active
    std::uint32_t flags;
    std::uint8_t term_erase;   // me only: the terminal's erase character
    std::uint8_t key;          // 'a'..'z', 'A'..'Z', or 0
    char* full_name;           // FULL_NAME_SIZE bytes
    char* user_name;
    char* host_str;
    char* tty_name;
    std::uint32_t host_addr;   // network byte order; ANY_ADDR while host_pending
    bool host_pending;         // the host is still being looked up
    std::uint32_t user_id;
    sockaddr_in sock_addr, peer_addr;
    call_part call;
    stream_part stream;
    window_part window;
};

extern user_record* me;
extern user_record* user_list;      // every record, by key (unsigned), me first
extern user_record* connect_list;   // connected users, newest first
extern user_record* wait_list;      // invited, not yet connected, newest first
extern user_record* gone_list;      // windows of parties that left, oldest first
extern user_record* fd_to_user[MAX_FDS];
extern user_record* key_to_user[128];
extern std::uint32_t def_flags;
extern std::uint32_t next_user_id;
extern int next_key;

void init_user();
// Frees every record, `me` too, and empties the lists and tables; def_flags,
// the key cycle and the ids start again. calls_changed is kept.
void reset_user();
// A record for name@host#tty. A host whose address is not at hand gives
// a record with host_pending set (its caller looks the host up); a host
// known to have no address is reported, and gives null.
user_record* new_user(const char* name, const char* host, const char* tty);
// Frees a record and its window: a party, or a window on gone_list.
void free_user(user_record* user);
// A party that left keeps its window: the record leaves every list and
// table of parties (no key, no stream, nothing sent to it) and waits on
// gone_list, its window and history intact, until free_user.
void keep_gone_window(user_record* user);
// Frees the oldest window on gone_list; false when there is none.
bool drop_oldest_gone();
void drop_gone_windows();
// Called by free_user once a record is gone, to bring the local window's
// message up to date; unset, the message says "Waiting for connection..."
// when the last connected party goes while others are awaited.
extern void (*calls_changed)();
// What making and freeing a record needs from the layers above (see
// wire_client). By default no host is found and the rest does nothing.
struct user_hook_table {
    // The address of host `name`, 0xffffffff when it has none; false when
    // the answer is not at hand. With `wait` (start-up only) the look-up
    // is waited for.
    bool (*host_address)(const char* name, bool wait, std::uint32_t* addr);
    void (*close_window)(user_record* user);
    void (*free_queue)(user_record* user);             // unsent bytes to the user
    void (*end_exchange)(int fd);                      // the stream's first exchange
    void (*message)(user_record* user, const char* text);   // the window's message line
};
extern user_hook_table user_hooks;
constexpr std::uint32_t ANY_ADDR = 0xffffffffu;   // find_user: any host address
constexpr long ANY_PID = -1;                      // find_user: any process id
// A null name, ANY_ADDR and ANY_PID each mean "any".
user_record* find_user(const char* name, std::uint32_t host_addr, long pid);

// Peer kind from param.version_major.
inline bool is_current_kind(const user_record* u) { return u->stream.param.version_major > 2; }
inline bool is_older_kind(const user_record* u) { return u->stream.param.version_major == 2; }

// List helpers: unlink from connect_list/wait_list (wherever it is) and push.
void unlink_user(user_record* user);
void push_wait_list(user_record* user);
void push_connect_list(user_record* user);
