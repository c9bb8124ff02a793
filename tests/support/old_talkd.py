"""A small old-generation talk daemon (UDP 517) for tests.

It keeps invitations in a list, answers LEAVE_INVITE, LOOK_UP, DELETE and
ANNOUNCE, and records every request it gets. ``padded=False`` makes it send
its answers without the two pad bytes (22 bytes, id at offset 2), as some
old daemons do.

    d = OldTalkd(host.socket(), padded=False)   # a UDP socket in the host
    ...
    d.wait_for(lambda r: r.type == ANNOUNCE)
    d.close()

Old request (76 bytes): type, l_user[9], r_user[9], pad, id, pid, r_tty[16],
addr[16], ctl_addr[16]; old answer: type, answer, pad[2], id, addr[16].
"""

import collections
import socket
import struct
import threading
import time

LEAVE_INVITE, LOOK_UP, DELETE, ANNOUNCE = 0, 1, 2, 3
SUCCESS, NOT_HERE = 0, 1
PORT = 517
REQUEST_SIZE = 76

Request = collections.namedtuple(
    "Request", "type l_user r_user id pid r_tty addr_host addr_port ctl_host ctl_port family")


def _text(field):
    return field.split(b"\0", 1)[0].decode("latin-1")


def parse_request(data):
    type_ = data[0]
    l_user, r_user = _text(data[1:10]), _text(data[10:19])
    id_, pid = struct.unpack("!II", data[20:28])
    r_tty = _text(data[28:44])
    family, port = struct.unpack("!HH", data[44:48])
    host = socket.inet_ntoa(data[48:52])
    _cfam, cport = struct.unpack("!HH", data[60:64])
    chost = socket.inet_ntoa(data[64:68])
    return Request(type_, l_user, r_user, id_, pid, r_tty, host, port, chost, cport, family)


def pack_addr(host, port):
    return struct.pack("!HH", 2, port) + socket.inet_aton(host) + bytes(8)


class OldTalkd:
    def __init__(self, sock, padded=True, bind_host="0.0.0.0"):
        self.sock = sock
        self.sock.bind((bind_host, PORT))
        self.sock.settimeout(0.2)
        self.padded = padded
        self.table = []          # [id, l_user, r_user, addr bytes]
        self.requests = []
        self.next_id = 1
        self.cond = threading.Condition()
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def leave(self, l_user, r_user, host, port):
        """Stores an invitation as if a client had left it; returns its id."""
        with self.cond:
            id_ = self.next_id
            self.next_id += 1
            self.table.append([id_, l_user, r_user, pack_addr(host, port)])
            return id_

    def _answer(self, type_, code, id_, addr):
        pad = b"\0\0" if self.padded else b""
        return struct.pack("!BB", type_, code) + pad + struct.pack("!I", id_) + addr

    def _process(self, r, data):
        addr = data[44:60]
        if r.type == LEAVE_INVITE or r.type == ANNOUNCE:
            id_ = self.next_id
            self.next_id += 1
            self.table.append([id_, r.l_user, r.r_user, addr])
            return self._answer(r.type, SUCCESS, id_, addr)
        if r.type == LOOK_UP:
            for id_, l_user, r_user, a in self.table:
                if l_user == r.r_user and r_user == r.l_user:
                    return self._answer(r.type, SUCCESS, id_, a)
            return self._answer(r.type, NOT_HERE, 0, pack_addr("0.0.0.0", 0))
        if r.type == DELETE:
            self.table = [e for e in self.table if e[0] != r.id]
            return self._answer(r.type, SUCCESS, 0, pack_addr("0.0.0.0", 0))
        return self._answer(r.type, 5, 0, pack_addr("0.0.0.0", 0))

    def _serve(self):
        while self.running:
            try:
                data, _src = self.sock.recvfrom(1024)
            except socket.timeout:
                continue
            except OSError:
                return
            if len(data) != REQUEST_SIZE:
                continue
            r = parse_request(data)
            with self.cond:
                self.requests.append(r)
                reply = self._process(r, data)
                self.cond.notify_all()
            try:
                self.sock.sendto(reply, (r.ctl_host, r.ctl_port))
            except OSError:
                pass

    def wait_for(self, match, timeout=15):
        """Waits for a request for which match(request) is true; returns it."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for r in self.requests:
                    if match(r):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no such request among %r" % self.requests)
                self.cond.wait(left)

    def close(self):
        self.running = False
        self.thread.join(2)
        self.sock.close()
