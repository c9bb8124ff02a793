"""murmo and the standard two-party talk program, in both directions."""

import shutil
import tempfile
import time
import unittest

import callkit
from callkit import KILL, wait_text, wait_window
import preflight

preflight.require("talk")

TALK = shutil.which("talk")
ANNOUNCED_BY_A = b"connection requested by root@hosta."
ERASE = b"\x7f"   # the erase key of the pseudo-terminals the programs run in


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class TalkInterop(unittest.TestCase):
    def setUp(self):
        self.net = callkit.Hosts(["hosta", "hostb"])
        self.addCleanup(self.net.close)
        self.console_a = self.net.voctod("hosta", console=True)
        self.console_b = self.net.voctod("hostb", console=True)

    def talk(self, host, callee):
        t = self.net.program(host, [TALK, callee])
        return t

    def converse(self, a, t):
        """Text both ways between murmo (a) and talk (t)."""
        wait_window(a, "root@hostb")
        t.wait_for("Connection established")
        # murmo sends its kill character as is; talk knows it from the
        # edit characters murmo sent on connecting.
        a.send(b"junk" + KILL + b"hello talkk")
        t.wait_for("hello talkk")
        # The erase key reaches talk as DEL, which talk erases with.
        a.send(ERASE + b"!")
        t.wait_for("hello talk!")
        t.settle()
        self.assertIsNone(t.find("junk"))
        self.assertIsNone(t.find("talkk"))
        for ch in "hi murmoo":   # talk reads its keyboard a character at a time
            t.send(ch)
        wait_text(a, "root@hostb", "hi murmoo")
        t.send(ERASE)
        t.send("!")
        wait_text(a, "root@hostb", "hi murmo!")

    def test_murmo_calls_talk(self):
        a = self.net.murmo("hosta", ["root@hostb"])
        self.console_b.wait_for(ANNOUNCED_BY_A)
        t = self.talk("hostb", "root@hosta")
        self.converse(a, t)

    def test_talk_calls_murmo(self):
        t = self.talk("hostb", "root@hosta")
        self.console_a.wait_for(b"connection requested by root@hostb.")
        a = self.net.murmo("hosta", ["root@hostb"])
        self.converse(a, t)
        # The user list tells a plain talk peer by its software and sizes.
        a.send(callkit.VtScreen.ESC)
        a.send("u")
        row = a.wait_for("UNIX Talk")
        self.assertIn("000x000 [000x000]", a.row(row))


# hosta's daemon passing talk's call on to murmo.
NOTICE = b"SYSERR:6  announce: root@hostb to root in murmo\n"


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class TalkCallsWaitingMurmo(unittest.TestCase):
    """hosta's user runs murmo (waiting for a call of its own to hostc) when
    a talk user on hostb calls: hosta's daemon rings murmo, which asks."""

    def talk_calls(self, murmorc=None):
        """murmo on hosta waiting for ghost@hostc (hosta has no login
        records); a talk user on hostb calls root@hosta and murmo asks.
        Returns hosta's console, murmo's screen and the talk program."""
        net = callkit.Hosts(["hosta", "hostb", "hostc"])
        self.addCleanup(net.close)
        run = tempfile.mkdtemp(prefix="voctod-run-")   # no login records at all
        self.addCleanup(shutil.rmtree, run, ignore_errors=True)
        console_a = net.voctod("hosta", debug=True, run=run)
        net.voctod("hostb", console=True)
        net.voctod("hostc", console=True)
        if murmorc:
            net.murmorc("hosta", murmorc)
        a = net.murmo("hosta", ["ghost@hostc"])
        console_a.wait_for(b"r_user +AUTO")
        t = net.program("hostb", [TALK, "root@hosta"])
        a.wait_for("Talk to root@hostb?")
        return console_a, a, t

    def answer_and_talk(self, a, t):
        """Answers murmo's question; text crosses both ways."""
        a.send("y")
        wait_window(a, "root@hostb")
        self.assertEqual(callkit.windows_titled(a, "root@hostb"), 1)
        t.wait_for("Connection established")
        a.send("from murmo")
        t.wait_for("from murmo")
        for ch in "from talk":
            t.send(ch)
        wait_text(a, "root@hostb", "from talk")

    def test_answered_from_murmos_question(self):
        console_a, a, t = self.talk_calls()
        console_a.wait_for(NOTICE)
        self.answer_and_talk(a, t)
        # One call, one notice.
        self.assertEqual(console_a.data.count(b"to root in murmo"), 1)

    def test_announced_again_while_asked_is_one_question(self):
        # talk announces again every ~30 s while nobody answers; each time
        # the daemon passes the call on to murmo, whose question stays one.
        console_a, a, t = self.talk_calls("set auto-rering on\n")   # no question of its own
        deadline = time.monotonic() + 45
        while console_a.data.count(NOTICE) < 2 and time.monotonic() < deadline:
            a.pump(0.5)
        self.assertGreaterEqual(console_a.data.count(NOTICE), 2)
        a.settle()
        self.assertEqual(bytes(a.raw).count(b"Talk to root@hostb?"), 1)
        self.answer_and_talk(a, t)

if __name__ == "__main__":
    unittest.main()
