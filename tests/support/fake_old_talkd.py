"""A small old-generation talk daemon (UDP 517, 76-byte requests) for tests.

It keeps invitations like a real daemon: LEAVE_INVITE stores (or refreshes)
one, LOOK_UP finds the one that r_user left for l_user, DELETE removes one by
id, ANNOUNCE stores the call and answers SUCCESS. Every request received is
logged as one line on stdout:

    REQ type=<t> l_user=<name> r_user=<name> r_tty=<tty> id=<n> pid=<n> len=<n>

With --unpadded, successful LOOK_UP answers are sent the way some old daemons
send them: 22 bytes, id at offset 2 and address at offset 6.

Run it on a test host:  host.popen([python, fake_old_talkd.py, "--unpadded"])
or in-process:           d = OldTalkd("10.0.0.1"); d.start(); ...; d.stop()
"""

import argparse
import socket
import struct
import sys
import threading

OLD_PORT = 517
OLD_REQUEST_SIZE = 76
LEAVE_INVITE, LOOK_UP, DELETE, ANNOUNCE = 0, 1, 2, 3
SUCCESS, NOT_HERE, FAILED, UNKNOWN_REQUEST = 0, 1, 2, 5


def _text(field):
    return field.split(b"\0", 1)[0].decode("latin-1")


def parse_old_request(data):
    """The fields of a 76-byte old request as a dict (addresses as bytes)."""
    type_ = data[0]
    id_, pid = struct.unpack("!II", data[20:28])
    return {
        "type": type_, "l_user": _text(data[1:10]), "r_user": _text(data[10:19]),
        "id": id_, "pid": pid, "r_tty": _text(data[28:44]),
        "addr": data[44:60], "ctl_addr": data[60:76],
    }


def ctl_destination(ctl_addr):
    """(host, port) of a talk address field whose family is in network order."""
    port = struct.unpack("!H", ctl_addr[2:4])[0]
    return socket.inet_ntoa(ctl_addr[4:8]), port


def old_answer(type_, answer, id_=0, addr=bytes(16), unpadded=False):
    if unpadded:
        return struct.pack("!BBI", type_, answer, id_) + addr
    return struct.pack("!BBxxI", type_, answer, id_) + addr


class OldTalkd:
    """The daemon on its own thread; `log` holds the parsed requests."""

    def __init__(self, host="0.0.0.0", unpadded=False, out=None, sock=None):
        self.sock = sock or socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, OLD_PORT))
        self.sock.settimeout(0.1)
        self.unpadded = unpadded
        self.out = out
        self.log = []
        self.table = []      # dicts: id, l_user, r_user, pid, type, addr
        self.next_id = 1
        self._stop = threading.Event()
        self._thread = None

    def start(self):
        self._thread = threading.Thread(target=self.serve, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join()
        self.sock.close()

    def serve(self):
        while not self._stop.is_set():
            try:
                data, sender = self.sock.recvfrom(1024)
            except socket.timeout:
                continue
            except OSError:
                return
            if len(data) != OLD_REQUEST_SIZE:
                continue
            req = parse_old_request(data)
            self.log.append(req)
            if self.out:
                self.out.write("REQ type=%d l_user=%s r_user=%s r_tty=%s id=%d pid=%d len=%d\n" % (
                    req["type"], req["l_user"], req["r_user"], req["r_tty"], req["id"],
                    req["pid"], len(data)))
                self.out.flush()
            reply = self.process(req)
            try:
                self.sock.sendto(reply, ctl_destination(req["ctl_addr"]))
            except OSError:
                pass

    def _find(self, **match):
        for inv in self.table:
            if all(inv[k] == v for k, v in match.items()):
                return inv
        return None

    def _store(self, req):
        inv = self._find(type=req["type"], l_user=req["l_user"], r_user=req["r_user"],
                         pid=req["pid"])
        if inv is None:
            inv = {"type": req["type"], "l_user": req["l_user"], "r_user": req["r_user"],
                   "pid": req["pid"], "id": self.next_id}
            self.next_id += 1
            self.table.append(inv)
        inv["addr"] = req["addr"]
        return inv["id"]

    def process(self, req):
        t = req["type"]
        if t == LEAVE_INVITE:
            return old_answer(t, SUCCESS, self._store(req))
        if t == ANNOUNCE:
            return old_answer(t, SUCCESS, self._store(req))
        if t == LOOK_UP:
            inv = self._find(type=LEAVE_INVITE, l_user=req["r_user"], r_user=req["l_user"])
            if inv is None:
                return old_answer(t, NOT_HERE)
            return old_answer(t, SUCCESS, inv["id"], inv["addr"], self.unpadded)
        if t == DELETE:
            inv = self._find(id=req["id"])
            if inv is None:
                return old_answer(t, NOT_HERE)
            self.table.remove(inv)
            return old_answer(t, SUCCESS)
        return old_answer(t, UNKNOWN_REQUEST)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="0.0.0.0")
    p.add_argument("--unpadded", action="store_true")
    args = p.parse_args()
    d = OldTalkd(args.host, args.unpadded, out=sys.stdout)
    print("READY", flush=True)
    try:
        d.serve()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
