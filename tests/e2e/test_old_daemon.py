"""murmo against a host that runs only an old-generation talk daemon.

alpha runs voctod (new protocol), beta runs the fake old daemon (UDP 517)
of tests/support. murmo on alpha has no daemon generation in common with
beta, so it asks beta's old daemon and its own new one request by request.
"""
import os
import shutil
import socket
import struct
import sys
import tempfile
import time
import unittest

import fake_old_talkd
import netns
import talkmsg

MURMO = os.environ.get("MURMO_BIN", "murmo")
VOCTOD = os.environ.get("VOCTOD_BIN", "voctod")


def wait_for(pred, timeout=20.0):
    end = time.time() + timeout
    while time.time() < end:
        value = pred()
        if value:
            return value
        time.sleep(0.1)
    return pred()


def old_request(type_, l_user, r_user, addr, ctl, id_=0, pid=1):
    """A 76-byte old request; addr and ctl are (host, port)."""
    data = (bytes([type_]) + l_user.encode().ljust(9, b"\0")[:9]
            + r_user.encode().ljust(9, b"\0")[:9] + b"\0"
            + struct.pack("!II", id_, pid) + bytes(16)
            + talkmsg.pack_addr(*addr) + talkmsg.pack_addr(*ctl))
    assert len(data) == 76
    return data


@unittest.skipUnless(netns.have_root(), "needs root for network namespaces")
class OldDaemonTest(unittest.TestCase):

    def setUp(self):
        self.net = netns.Network(["alpha", "beta"])
        self.alpha, self.beta = self.net["alpha"], self.net["beta"]
        self.voctod = self.alpha.popen([VOCTOD], stdout=open(os.devnull, "w"))
        self.old = fake_old_talkd.OldTalkd(
            unpadded=True, sock=self.beta.socket()).start()
        time.sleep(0.3)

    def tearDown(self):
        self.old.stop()
        self.net.close()

    def spawn_murmo(self, user, murmorc=None):
        env = dict(os.environ, TERM="xterm")
        env.pop("MURMO_HOME", None)
        if murmorc is not None:
            home = tempfile.mkdtemp()
            self.addCleanup(shutil.rmtree, home)
            with open(os.path.join(home, "murmorc"), "w") as f:
                f.write(murmorc)
            env["MURMO_HOME"] = home
        return self.alpha.spawn([MURMO, user], env=env, timeout=30)

    def called(self):
        return {r["r_user"] for r in self.requests(fake_old_talkd.LOOK_UP)}

    def requests(self, type_):
        return [r for r in self.old.log if r["type"] == type_ and r["r_user"] != "murmo"]

    def test_call_is_announced_through_the_old_daemon(self):
        child = self.spawn_murmo("bob@beta")
        self.assertTrue(wait_for(lambda: self.requests(fake_old_talkd.ANNOUNCE)),
                        "no ANNOUNCE reached the old daemon")
        look_ups = self.requests(fake_old_talkd.LOOK_UP)
        self.assertTrue(look_ups)
        first = look_ups[0]
        caller = first["l_user"]
        self.assertEqual(first["r_user"], "bob")
        # The auto-invite look-up came first, from "+AUTO".
        self.assertIn("+AUTO", [r["l_user"] for r in look_ups])
        announce = self.requests(fake_old_talkd.ANNOUNCE)[0]
        self.assertEqual(announce["l_user"], caller)
        self.assertEqual(announce["id"], 5)
        # Its answers go back to an address on alpha.
        self.assertEqual(fake_old_talkd.ctl_destination(announce["ctl_addr"])[0],
                         self.alpha.addr)

        # bob answers the way the two-party talk program does: look up the
        # invitation at alpha's daemon and connect to it.
        with talkmsg.Client(self.beta.addr, sock=self.beta.socket()) as c:
            ans = c.exchange(talkmsg.request(talkmsg.LOOK_UP, "bob", caller,
                                             ctl_addr=c.ctl_addr),
                             (self.alpha.addr, 518))
        self.assertIsNotNone(ans)
        self.assertEqual(ans.answer, talkmsg.SUCCESS)
        s = self.beta.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(10)
        s.connect((ans.host, ans.port))
        s.sendall(b"\x7f\x15\x17")
        edit = b""
        while len(edit) < 3:
            part = s.recv(3 - len(edit))
            if not part:
                break
            edit += part
        self.assertEqual(len(edit), 3)
        s.sendall(b"hello from bob")
        child.expect("hello from bob")
        s.close()
        child.terminate(force=True)

    def test_unpadded_look_up_answer_finds_the_invitation(self):
        # bob, on beta, has already invited root's client: a listening socket
        # and an invitation at beta's old daemon.
        listener = self.beta.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind((self.beta.addr, 0))
        listener.listen(5)
        listener.settimeout(20)
        port = listener.getsockname()[1]
        udp = self.beta.socket()
        udp.bind((self.beta.addr, 0))
        udp.settimeout(3)
        caller = "root"
        udp.sendto(old_request(fake_old_talkd.LEAVE_INVITE, "bob", caller,
                               (self.beta.addr, port), udp.getsockname()),
                   (self.beta.addr, 517))
        self.assertEqual(udp.recv(64)[1], fake_old_talkd.SUCCESS)
        udp.close()

        child = self.spawn_murmo("bob@beta")
        conn, peer = listener.accept()
        self.assertEqual(peer[0], self.alpha.addr)
        conn.settimeout(10)
        edit = b""
        while len(edit) < 3:
            part = conn.recv(3 - len(edit))
            if not part:
                break
            edit += part
        self.assertEqual(len(edit), 3)
        self.assertEqual(edit[0], 0xFE)
        conn.close()
        listener.close()
        child.terminate(force=True)

    def auto_port(self, caller, not_port=None):
        """The address of murmo's auto-invite port, from alpha's daemon
        (not_port: one of an earlier client, to wait past)."""
        def look():
            with talkmsg.Client(self.beta.addr, sock=self.beta.socket()) as c:
                ans = c.exchange(talkmsg.request(talkmsg.LOOK_UP, "+AUTO", caller,
                                                 ctl_addr=c.ctl_addr),
                                 (self.alpha.addr, 518))
            ok = ans and ans.answer == talkmsg.SUCCESS and ans.port != not_port
            return ans if ok else None
        return wait_for(look, timeout=30)

    def ring_auto_port(self, ans, name, host):
        s = self.beta.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(10)
        s.connect((ans.host, ans.port))
        s.sendall(bytes([0x85, 0]) + name.encode().ljust(12, b"\0")
                  + host.encode().ljust(64, b"\0"))
        s.close()

    def test_second_auto_invitation_waits_for_the_first_question(self):
        child = self.spawn_murmo("bob@beta")
        caller = wait_for(lambda: self.requests(fake_old_talkd.LOOK_UP))[0]["l_user"]
        ans = self.auto_port(caller)
        self.assertIsNotNone(ans, "no auto-invitation at alpha's daemon")

        self.ring_auto_port(ans, "carol", "beta")
        child.expect("Talk to carol@beta\\?")
        self.ring_auto_port(ans, "dave", "beta")
        self.ring_auto_port(ans, "carol", "beta")   # merged with the open one
        time.sleep(0.5)
        child.send("y")
        # The second caller is asked once the first question has closed.
        # (curses redraws only what changed on the question's line.)
        child.expect("dave@beta\\?")
        child.send("y")
        called = lambda: {r["r_user"] for r in self.requests(fake_old_talkd.LOOK_UP)}
        self.assertTrue(wait_for(lambda: {"carol", "dave"} <= called()),
                        "look-ups seen: %r" % called())
        child.terminate(force=True)

    def test_auto_invitation_answers(self):
        cases = [
            # label, murmorc, key sent to the question (None: no question)
            ("question answered no", None, "n"),
            ("auto-invite on in the start-up file", "# rc\nset auto-invite on\n", None),
        ]
        last_port = None
        for label, rc, key in cases:
            with self.subTest(label):
                self.old.log.clear()
                child = self.spawn_murmo("bob@beta", murmorc=rc)
                caller = wait_for(lambda: self.requests(fake_old_talkd.LOOK_UP))[0]["l_user"]
                ans = self.auto_port(caller, last_port)
                self.assertIsNotNone(ans, "no auto-invitation at alpha's daemon")
                last_port = ans.port
                self.ring_auto_port(ans, "carol", "beta")
                if key is None:
                    # No question: the invitation goes out without a key.
                    self.assertTrue(wait_for(lambda: "carol" in self.called()))
                else:
                    child.expect("Talk to carol@beta\\?")
                    child.send(key)
                    # Something else afterwards shows the client went on.
                    self.ring_auto_port(ans, "dave", "beta")
                    child.expect("dave@beta\\?")
                    self.assertNotIn("carol", self.called())
                child.terminate(force=True)
                child.close()


if __name__ == "__main__":
    unittest.main()
