"""A question left open stops nothing but the keys it takes.

A (hosta) talks with a connected peer on hostc that types a marker every
half second. A question then stays open on A's screen for 20 seconds: a
stranger's call through the auto-invite port ("Talk to root@hoste?", a
murmo on hoste calls A) and an import request from the peer ("Import
user1@hostb?"). Throughout, every marker must show on A's screen within a
second; the key that answers goes to the question, and the keys typed after
it reach the peer.
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import callkit
import markerpeer

MARKERPEER = os.path.join(os.path.dirname(os.path.abspath(markerpeer.__file__)), "markerpeer.py")
PEER = "root@hostc"
OPEN_SECONDS = 20
# Markers are typed every 0.5 s: each within a second means no gap between
# two of them on the screen longer than 1.5 s.
MARKER_GAP = 1.5


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class QuestionsNeverFreeze(unittest.TestCase):
    def setUp(self):
        self.net = callkit.Hosts(["hosta", "hostb", "hostc", "hoste"])
        self.addCleanup(self.net.close)
        for host in ("hosta", "hostb", "hostc", "hoste"):
            self.net.voctod(host, console=True)
        fd, self.peer_log = tempfile.mkstemp(prefix="murmo-marker-")
        os.close(fd)
        self.addCleanup(os.unlink, self.peer_log)

    def start(self, *peer_args):
        """A calls root@hostc, where the marker peer answers."""
        self.a = self.net.murmo("hosta", [PEER], rows=30)
        callkit.wait_written(self.a, "Ringing root...")
        argv = [sys.executable, MARKERPEER, self.net["hosta"].addr, *peer_args]
        env = dict(os.environ, MARKERPEER_RECEIVED=self.peer_log)
        peer = self.net["hostc"].popen(argv, stdout=subprocess.PIPE, text=True, env=env)
        self.addCleanup(peer.stdout.close)
        self.addCleanup(lambda: peer.poll() is None and (peer.kill(), peer.wait()))
        self.assertEqual(peer.stdout.readline().strip(), "ready")
        callkit.wait_text(self.a, PEER, "m2")

    def last_marker(self):
        text = "\n".join(callkit.window_text(self.a, PEER) or [])
        found = [int(n) for n in re.findall(r"m(\d+)", text)]
        return max(found) if found else 0

    def hold_question(self, question):
        """Leaves the question open for OPEN_SECONDS, every marker showing
        in time; then answers no."""
        self.a.wait_for(question, timeout=15)
        end = time.monotonic() + OPEN_SECONDS
        last, since, worst = self.last_marker(), time.monotonic(), 0.0
        while time.monotonic() < end:
            self.a.pump(0.1)
            n = self.last_marker()
            if n > last:
                last, since = n, time.monotonic()
            worst = max(worst, time.monotonic() - since)
            self.assertLess(worst, MARKER_GAP, "no marker after m%d for %.1f s\n%s"
                            % (last, worst, self.a.dump()))
        self.assertIsNotNone(self.a.find(question), "the question closed by itself")
        self.a.send("n")
        self.a.wait_until(lambda v: v.find(question) is None, 5, what="the question to close")

    def assert_keys_reach_the_peer(self, text):
        self.a.send(text)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            with open(self.peer_log, "rb") as f:
                if text.encode() in f.read():
                    return
            self.a.pump(0.1)
        self.fail("%r never reached the peer" % text)

    def test_a_strangers_call(self):
        self.start()
        stranger = self.net.murmo("hoste", ["root@hosta"])
        callkit.wait_written(stranger, "Ringing root...")
        self.hold_question("Talk to root@hoste?")
        self.assert_keys_reach_the_peer("after the call")

    def test_an_import_request(self):
        self.start("1", "hostb", "import")
        self.hold_question("Import user1@hostb?")
        self.assert_keys_reach_the_peer("after the import")
        self.assertIsNone(callkit.window_text(self.a, "user1@hostb"))


if __name__ == "__main__":
    unittest.main()
