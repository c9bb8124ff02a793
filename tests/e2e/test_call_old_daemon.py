"""Calls through old-generation talk daemons (UDP 517), whose answers come
with or without their two pad bytes. Both hosts run only the old daemon;
the test plays the callee's talk program on hostb."""

import socket
import unittest

import callkit
import old_talkd
from callkit import wait_text, wait_window


def recv_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


class OldDaemonCalls:
    padded = True

    def setUp(self):
        self.net = callkit.Hosts(["hosta", "hostb"])
        self.addCleanup(self.net.close)
        self.hosta, self.hostb = self.net["hosta"], self.net["hostb"]
        self.daemon_a = old_talkd.OldTalkd(self.hosta.socket(), padded=self.padded)
        self.daemon_b = old_talkd.OldTalkd(self.hostb.socket(), padded=self.padded)
        self.addCleanup(self.daemon_a.close)
        self.addCleanup(self.daemon_b.close)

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
        ann = self.daemon_b.wait_for(lambda r: r.type == old_talkd.ANNOUNCE)
        self.assertEqual((ann.l_user, ann.r_user), ("root", "root"))
        self.assertEqual((ann.addr_host, ann.family), (self.hosta.addr, 2))
        left = self.daemon_a.wait_for(lambda r: r.type == old_talkd.LEAVE_INVITE
                                      and r.r_user == "root")
        self.assertEqual(left.addr_port, ann.addr_port)
        # The auto-invitation was looked for at B's daemon first.
        self.daemon_b.wait_for(lambda r: r.type == old_talkd.LOOK_UP and r.l_user == "+AUTO")
        callkit.wait_written(a, "Ringing root...")
        conn = self.hostb.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(conn.close)
        conn.connect((ann.addr_host, ann.addr_port))
        self.talk_with(a, conn)

    def test_waiting_invitation_found(self):
        listener = self.hostb.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind((self.hostb.addr, 0))
        listener.listen(1)
        listener.settimeout(15)
        self.daemon_b.leave("root", "root", self.hostb.addr, listener.getsockname()[1])
        a = self.net.murmo("hosta", ["root@hostb"])
        conn, _ = listener.accept()
        self.addCleanup(conn.close)
        self.talk_with(a, conn)
        self.assertFalse(callkit.ever_written(a, "Ringing"))
        self.assertFalse([r for r in self.daemon_b.requests if r.type == old_talkd.ANNOUNCE])


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class PaddedAnswers(OldDaemonCalls, unittest.TestCase):
    padded = True


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class UnpaddedAnswers(OldDaemonCalls, unittest.TestCase):
    padded = False


if __name__ == "__main__":
    unittest.main()
