"""Leaving is shown: a party that leaves a conference is named in the
others' local windows; when the last party leaves, the screen stays with
its text until a key ends murmo normally."""

import unittest

import callkit
from callkit import VtScreen, wait_gone, wait_text, wait_window

@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class Leaving(unittest.TestCase):
    def test_leaving_shown_then_connection_closed(self):
        with callkit.Hosts(["hosta", "hostb", "hostc"]) as net:
            a, b, c = callkit.conference(net, ["hosta", "hostb", "hostc"],
                                          users=["daemon", "bin", "sys"])
            a.send("before")
            wait_text(b, "daemon@hosta", "before")

            # C quits: A and B name it, and its window goes.
            c.send(VtScreen.CTRL_C)
            self.assertEqual(c.wait_exit(), 0)
            for vt in (a, b):
                vt.wait_for("[sys@hostc left]")
                wait_gone(vt, "sys@hostc")

            # A deletes B from the menu: B sees A leave. A has nobody left:
            # it keeps its text and waits for a key. (B still calls its
            # own callee, so B goes on.)
            a.send(VtScreen.ESC)
            a.send("d")
            a.wait_for("Delete Which User?")
            a.send("a")   # B's key: the first party called
            b.wait_for("[daemon@hosta left]")
            wait_gone(b, "daemon@hosta")
            wait_gone(a, "bin@hostb")
            a.wait_for("[Connection closed. Press any key to exit]")
            self.assertIsNotNone(a.find("before"))
            self.assertTrue(a.child.isalive() and b.child.isalive())
            a.send("q")
            self.assertEqual(a.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
