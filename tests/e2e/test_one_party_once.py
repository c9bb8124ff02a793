"""One window per party: adding a party that is already there, adding
oneself, two sides calling each other at the same moment, and the
"Rering" question that has lost its point when the callee answers late."""

import time
import unittest

import callkit
from callkit import add_user, wait_text, wait_window, windows_titled


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class AlreadyThere(callkit.AutoCallTest):
    """A talks to B; A adds B again, or A itself."""

    def test_adding_a_present_party_or_oneself_is_refused(self):
        a, b = self.a, self.b
        cases = [
            ("root@hostb", "[root@hostb is already in the conversation]"),
            ("root@hosta", "[root@hosta is yourself]"),
            ("root", "[root@hosta is yourself]"),
        ]
        for address, said in cases:
            with self.subTest(address):
                add_user(a, address)
                a.wait_for(said)
        time.sleep(1)
        a.settle()
        b.settle()
        self.assertEqual(windows_titled(a, "root@hostb"), 1)
        self.assertEqual(windows_titled(b, "root@hosta"), 1)
        self.assertEqual(bytes(b.raw).count(b"Talk to root@hosta?"), 1)
        self.assertEqual(bytes(a.raw).count(b"Ringing root..."), 1)   # the first call only
        # The conversation goes on over the one stream.
        a.send("still one")
        wait_text(b, "root@hosta", "still one")


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class CrossedCalls(unittest.TestCase):
    def test_both_call_each_other_at_once(self):
        with callkit.Hosts(["hosta", "hostb"]) as net:
            net.voctod("hosta", console=True)
            net.voctod("hostb", console=True)
            a = net.murmo("hosta", ["root@hostb"])
            b = net.murmo("hostb", ["root@hosta"])
            wait_window(a, "root@hostb")
            wait_window(b, "root@hosta")
            a.send("from a")
            b.send("from b")
            wait_text(b, "root@hosta", "from a")
            wait_text(a, "root@hostb", "from b")
            a.settle()
            b.settle()
            self.assertEqual(windows_titled(a, "root@hostb"), 1)
            self.assertEqual(windows_titled(b, "root@hosta"), 1)
            # Each knew the other was calling: no question was asked.
            for vt in (a, b):
                self.assertFalse(callkit.ever_written(vt, "Talk to"))


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class LateAnswer(unittest.TestCase):
    def test_rering_question_closes_when_the_callee_answers(self):
        with callkit.Hosts(["hosta", "hostb"]) as net:
            net.voctod("hosta", console=True)
            # B rings its own callee again without asking, so that B's
            # keys after its answer are conversation text.
            b = callkit.ring_ghost(net, "hostb", rc="set auto-rering on\n")
            a = net.murmo("hosta", ["root@hostb"])
            b.wait_for("Talk to root@hosta?")
            # Nobody answers for a while: A asks whether to ring again.
            a.wait_for("Rering root@hostb?", timeout=60)
            b.send("y")
            # B's answer connects: A's question goes away by itself and
            # B's text shows without A answering anything.
            wait_window(a, "root@hostb")
            a.wait_until(lambda v: v.find("Rering") is None, 10, what="question closed")
            b.send("late hello")
            wait_text(a, "root@hostb", "late hello", timeout=5)
            a.send("y")   # a late answer is conversation text now
            wait_text(b, "root@hosta", "y")
            a.settle(1)
            self.assertEqual(windows_titled(a, "root@hostb"), 1)
            self.assertEqual(windows_titled(b, "root@hosta"), 1)
            self.assertEqual(bytes(b.raw).count(b"Talk to root@hosta?"), 1)


if __name__ == "__main__":
    unittest.main()
