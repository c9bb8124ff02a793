"""Talk daemon records as bytes (new protocol, UDP 518), for tests.

    req = talkmsg.request(talkmsg.LEAVE_INVITE, "alice", "bob",
                          addr=("10.0.0.1", 4000), ctl_addr=("10.0.0.1", 5000))
    ans = talkmsg.parse_answer(data)   # Answer(version, type, answer, id, family, port, host)

    with talkmsg.Client(host.addr, sock=host.socket()) as c:  # a UDP socket; c.ctl_addr is its address
        ans = c.exchange(req, ("10.0.0.2", 518))
"""

import collections
import socket
import struct

LEAVE_INVITE, LOOK_UP, DELETE, ANNOUNCE = 0, 1, 2, 3
(SUCCESS, NOT_HERE, FAILED, MACHINE_UNKNOWN, PERMISSION_DENIED, UNKNOWN_REQUEST,
 BADVERSION, BADADDR, BADCTLADDR) = range(9)
ANSWER_NAMES = ["SUCCESS", "NOT_HERE", "FAILED", "MACHINE_UNKNOWN", "PERMISSION_DENIED",
                "UNKNOWN_REQUEST", "BADVERSION", "BADADDR", "BADCTLADDR"]

REQUEST_SIZE = 84
ANSWER_SIZE = 24

Answer = collections.namedtuple("Answer", "version type answer id family port host")


def pack_addr(host="0.0.0.0", port=0, family=2, family_bytes=None):
    """A 16-byte address field: family in network order unless family_bytes."""
    fam = family_bytes if family_bytes is not None else struct.pack("!H", family)
    return fam + struct.pack("!H", port) + socket.inet_aton(host) + bytes(8)


def _field(text, width):
    data = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    return data[:width].ljust(width, b"\0")


def request(type_, l_user, r_user, r_tty="", id_=0, pid=1, addr=("0.0.0.0", 0),
            ctl_addr=("0.0.0.0", 0), version=1, addr_field=None, ctl_field=None):
    """An 84-byte request; addr_field/ctl_field replace the packed addresses."""
    a = addr_field if addr_field is not None else pack_addr(*addr)
    c = ctl_field if ctl_field is not None else pack_addr(*ctl_addr)
    data = (struct.pack("!BBBBI", version, type_, 0, 0, id_) + a + c
            + struct.pack("!I", pid) + _field(l_user, 12) + _field(r_user, 12)
            + _field(r_tty, 16))
    assert len(data) == REQUEST_SIZE
    return data


def parse_answer(data):
    version, type_, answer, _pad, id_ = struct.unpack("!BBBBI", data[:8])
    family, port = struct.unpack("!HH", data[8:12])
    return Answer(version, type_, answer, id_, family, port, socket.inet_ntoa(data[12:16]))


class Client:
    """A UDP socket bound to (host, 0) that exchanges requests with a daemon;
    pass sock (e.g. netns Host.socket()) to use a socket made elsewhere."""

    def __init__(self, host="0.0.0.0", timeout=3.0, sock=None):
        self.sock = sock or socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, 0))
        self.sock.settimeout(timeout)
        self.ctl_addr = self.sock.getsockname()

    def send(self, data, daemon):
        self.sock.sendto(data, daemon)

    def receive(self):
        """The next answer, or None after the time-out."""
        try:
            data, _ = self.sock.recvfrom(1024)
        except socket.timeout:
            return None
        return parse_answer(data)

    def exchange(self, data, daemon):
        self.send(data, daemon)
        return self.receive()

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
