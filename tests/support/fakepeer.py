"""A peer of murmo's own kind that stops half-way, for tests that kill it.

    fakepeer.py CALLER_HOST STAGE

finds the invitation that root@CALLER_HOST left for root at CALLER_HOST's
talk daemon, connects, and plays a current-kind peer (edit characters with
0xFE, a 64-byte handshake record with protocol 27) up to STAGE:

    handshake     sends only the first 10 bytes of its record
    packet        completes the handshake, types "fake here", then sends
                  half of an out-of-band size packet
    conversation  completes the handshake and types "fake here"

then prints "ready" and waits, reading whatever murmo sends, until it is
killed.
"""

import os
import socket
import struct
import sys
import time

import talkmsg

EDIT_CHARS = b"\xfe\x15\x17"
TEXT = b"fake here"


def recv_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise SystemExit("fakepeer: stream ended after %d bytes" % len(data))
        data += chunk
    return data


def handshake_record(rows=10, cols=80):
    rec = bytearray(64)
    rec[0], rec[1], rec[2] = rows & 0xFF, cols & 0xFF, 27
    struct.pack_into("!HHHHHHI", rec, 4, 3, 0, rows, cols, rows, cols, os.getpid())
    return bytes(rec)


def own_address(host):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.connect((host, 518))
    addr = sock.getsockname()[0]
    sock.close()
    return addr


def find_invitation(caller_host):
    with talkmsg.Client(own_address(caller_host)) as c:
        for _ in range(20):
            req = talkmsg.request(talkmsg.LOOK_UP, "root", "root", ctl_addr=c.ctl_addr)
            ans = c.exchange(req, (caller_host, 518))
            if ans is not None and ans.answer == talkmsg.SUCCESS:
                return ans.host, ans.port
            time.sleep(0.5)
    raise SystemExit("fakepeer: no invitation at %s" % caller_host)


def main(argv):
    caller_host, stage = argv[1], argv[2]
    conn = socket.create_connection(find_invitation(caller_host), timeout=10)
    conn.sendall(EDIT_CHARS)
    recv_exactly(conn, 3)
    recv_exactly(conn, 64)
    record = handshake_record()
    if stage == "handshake":
        conn.sendall(record[:10])
    else:
        conn.sendall(record)
        conn.sendall(TEXT)
        if stage == "packet":
            conn.sendall(b"\xfd\x08y\x00")   # 2 of the packet's 8 bytes
    print("ready", flush=True)
    conn.settimeout(None)
    while conn.recv(4096):
        pass
    time.sleep(3600)   # murmo closed first: stay until killed


if __name__ == "__main__":
    main(sys.argv)
