"""Calls through old-generation talk daemons (UDP 517), whose answers come
with or without their two pad bytes. Both hosts run only the old daemon;
the test plays the callee's talk program on hostb."""

import socket
import struct
import time
import unittest

import callkit
import fake_old_talkd as old
from callkit import wait_text, wait_window


def recv_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def wait_request(daemon, match, timeout=15):
    """The first request in the daemon's log for which match(request) holds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for r in list(daemon.log):
            if match(r):
                return r
        time.sleep(0.05)
    raise AssertionError("no such request among %r" % daemon.log)


def addr_of(field):
    """(family, host, port) of a talk address field."""
    family, port = struct.unpack("!HH", field[:4])
    return family, socket.inet_ntoa(field[4:8]), port


class OldDaemonCalls:
    padded = True

    def setUp(self):
        self.net = callkit.Hosts(["hosta", "hostb"])
        self.addCleanup(self.net.close)
        self.hosta, self.hostb = self.net["hosta"], self.net["hostb"]
        self.daemon_a = old.OldTalkd(unpadded=not self.padded, sock=self.hosta.socket()).start()
        self.daemon_b = old.OldTalkd(unpadded=not self.padded, sock=self.hostb.socket()).start()
        self.addCleanup(self.daemon_a.stop)
        self.addCleanup(self.daemon_b.stop)

    def talk_with(self, a, conn):
        """The test's talk program on conn and murmo (a) exchange text."""
        conn.settimeout(10)
        conn.sendall(b"\x7f\x15\x17")
        self.assertEqual(recv_exactly(conn, 3)[:1], b"\xfe")
        wait_window(a, "root@hostb")
        conn.sendall(b"old hello")
        wait_text(a, "root@hostb", "old hello")
        a.send("k")
        got = b""
        while not got.endswith(b"k"):
            chunk = conn.recv(4096)
            self.assertTrue(chunk)
            got += chunk

    def test_announced_call_answered(self):
        a = self.net.murmo("hosta", ["root@hostb"])
        ann = wait_request(self.daemon_b, lambda r: r["type"] == old.ANNOUNCE)
        self.assertEqual((ann["l_user"], ann["r_user"]), ("root", "root"))
        family, host, port = addr_of(ann["addr"])
        self.assertEqual((family, host), (2, self.hosta.addr))
        left = wait_request(self.daemon_a, lambda r: r["type"] == old.LEAVE_INVITE
                            and r["r_user"] == "root")
        self.assertEqual(addr_of(left["addr"]), (family, host, port))
        # The auto-invitation was looked for at B's daemon first.
        wait_request(self.daemon_b, lambda r: r["type"] == old.LOOK_UP and r["l_user"] == "+AUTO")
        callkit.wait_written(a, "Ringing root...")
        conn = self.hostb.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(conn.close)
        conn.connect((host, port))
        self.talk_with(a, conn)

    def test_waiting_invitation_found(self):
        listener = self.hostb.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind((self.hostb.addr, 0))
        listener.listen(1)
        listener.settimeout(15)
        # B's invitation for A, waiting at B's daemon.
        self.daemon_b.table.append({
            "type": old.LEAVE_INVITE, "l_user": "root", "r_user": "root", "pid": 1, "id": 9,
            "addr": struct.pack("!HH", 2, listener.getsockname()[1])
                    + socket.inet_aton(self.hostb.addr) + bytes(8)})
        a = self.net.murmo("hosta", ["root@hostb"])
        conn, _ = listener.accept()
        self.addCleanup(conn.close)
        self.talk_with(a, conn)
        self.assertFalse(callkit.ever_written(a, "Ringing"))
        self.assertFalse([r for r in self.daemon_b.log if r["type"] == old.ANNOUNCE])


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class PaddedAnswers(OldDaemonCalls, unittest.TestCase):
    padded = True


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class UnpaddedAnswers(OldDaemonCalls, unittest.TestCase):
    padded = False


if __name__ == "__main__":
    unittest.main()
