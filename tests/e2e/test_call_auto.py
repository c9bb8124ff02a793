"""Two murmo programs on two hosts meet through the auto-invite port.

B's murmo is already running (it calls "ghost", a user nobody answers for,
so it stays up and keeps its auto-invite port advertised). A calls
root@hostb: B's daemon has no invitation from B for A, but B's
auto-invitation, so A's notice reaches B's auto-invite port; B is asked
"Talk to root@hosta?", says yes, invites A back and connects.
"""

import os
import signal
import unittest

import callkit
from callkit import ERASE, KILL, WORD_ERASE, wait_gone, wait_lines, wait_text


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class AutoInviteCall(callkit.AutoCallTest):
    def test_text_and_edit_keys_reach_the_other_side(self):
        a, b = self.a, self.b
        a.send("hello world")
        wait_text(b, "root@hosta", "hello world")
        b.send("hi there")
        wait_text(a, "root@hostb", "hi there")

        # Erase, word erase and kill act on the other side's view too.
        a.send(ERASE * 5)
        wait_lines(b, "root@hosta", ["hello"])
        a.send(b"there friend" + WORD_ERASE)
        wait_lines(b, "root@hosta", ["hello there"])
        a.send(KILL)
        wait_lines(b, "root@hosta", [])
        a.send("line one\rline two")
        wait_lines(b, "root@hosta", ["line one", "line two"])

        b.send(ERASE * 3 + b"ree")
        wait_lines(a, "root@hostb", ["hi three"])

    def test_peer_that_vanishes(self):
        # B is killed outright: A's window of B closes; with nobody left A
        # keeps its screen and says so, and the next key ends it normally.
        self.a.send("still here")
        wait_text(self.b, "root@hosta", "still here")
        self.b.pump(0)
        os.kill(self.b.child.pid, signal.SIGKILL)
        wait_gone(self.a, "root@hostb")
        self.a.wait_for("[Connection closed. Press any key to exit]")
        self.assertIsNotNone(self.a.find("still here"))
        self.assertTrue(self.a.child.isalive())
        self.a.send("x")
        self.assertEqual(self.a.wait_exit(15), 0)


if __name__ == "__main__":
    unittest.main()
