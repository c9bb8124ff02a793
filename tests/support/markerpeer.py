"""A peer of murmo's own kind that keeps typing markers, for tests that
measure whether murmo keeps up while something else goes on.

    markerpeer.py CALLER_HOST [JOIN_COUNT JOIN_HOST [KIND]]

answers the invitation that root@CALLER_HOST left for root (as fakepeer.py
does), completes the handshake, sends JOIN_COUNT join requests naming
user1, user2, ... at JOIN_HOST (the host name in the packet; its address
field stays 0), then types " mN" every half second (N = 1, 2, ...) until it
is killed. Prints "ready" once the handshake is done, then "mN T" as each
marker goes out (T: time.monotonic(), the same clock in every namespace).
KIND "import" sends import requests instead of join requests. With
MARKERPEER_RECEIVED set, what murmo sends is appended to that file; with
MARKERPEER_JOINS_AFTER=N the requests go out after marker N instead of
before the first.
"""

import os
import socket
import struct
import sys
import threading
import time

import fakepeer

OOB_IMPORT = ord("f")
OOB_JOIN = ord("g")


def join_packet(name, host, kind=OOB_JOIN):
    pkt = bytearray(92)
    pkt[0] = kind
    struct.pack_into("!I", pkt, 8, 4242)
    pkt[12:12 + len(name)] = name.encode()
    pkt[28:28 + len(host)] = host.encode()
    return b"\xfd" + bytes([len(pkt)]) + bytes(pkt)


def main(argv):
    caller_host = argv[1]
    joins = int(argv[2]) if len(argv) > 2 else 0
    join_host = argv[3] if len(argv) > 3 else ""
    kind = OOB_IMPORT if len(argv) > 4 and argv[4] == "import" else OOB_JOIN
    conn = socket.create_connection(fakepeer.find_invitation(caller_host), timeout=10)
    conn.sendall(fakepeer.EDIT_CHARS)
    fakepeer.recv_exactly(conn, 3)
    fakepeer.recv_exactly(conn, 64)
    conn.sendall(fakepeer.handshake_record())
    conn.settimeout(None)
    threading.Thread(target=keep_received, args=(conn, os.environ.get("MARKERPEER_RECEIVED")),
                     daemon=True).start()
    print("ready", flush=True)
    joins_after = int(os.environ.get("MARKERPEER_JOINS_AFTER", "0"))
    n = 0
    while True:
        if n == joins_after:
            for i in range(joins):
                conn.sendall(join_packet("user%d" % (i + 1), join_host, kind))
        n += 1
        conn.sendall(b" m%d" % n)
        print("m%d %.3f" % (n, time.monotonic()), flush=True)
        time.sleep(0.5)


def keep_received(conn, path):
    """Reads what murmo sends until the end, into `path` if one is given."""
    out = open(path, "ab", buffering=0) if path else None
    for data in iter(lambda: conn.recv(4096), b""):
        if out:
            out.write(data)


if __name__ == "__main__":
    main(sys.argv)
