"""Leaving keeps the conversation: a party that leaves is named in the
others' local windows and its window stays, marked "[left]" in its title,
with its text and history, until the menu removes it; when the last party
leaves, every window stays and the closing line is in the local window
until a key ends murmo normally."""

import re
import unittest

import callkit
from callkit import VtScreen, wait_gone, wait_text, wait_window, window_text

PAGE_UP = b"\x1b[5~"
CLOSED = "[Connection closed. Press any key to exit]"


def gone(address):
    return address + " [left]"


def local_window_rows(vt):
    """The rows of the local window: from the top title row to the next."""
    titles = callkit.title_rows(vt)
    return vt.text_rows()[titles[0] + 1:titles[1]]


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class Leaving(unittest.TestCase):
    def test_party_leaving_keeps_its_window(self):
        with callkit.Hosts(["hosta", "hostb", "hostc"]) as net:
            a, b, c = callkit.conference(net, ["hosta", "hostb", "hostc"],
                                          users=["daemon", "bin", "sys"])
            a.send("from a")
            b.send("from b")
            # More lines than C's window holds: the first ones go to history.
            for i in range(1, 13):
                c.send("c%d\r" % i)
            for vt in (a, b):
                wait_text(vt, "sys@hostc", "c12")

            c.send(VtScreen.CTRL_C)
            self.assertEqual(c.wait_exit(), 0)
            with self.subTest("C left: its window stays on both screens"):
                for vt in (a, b):
                    vt.wait_for("[sys@hostc left]")
                    wait_window(vt, gone("sys@hostc"))
                    wait_text(vt, gone("sys@hostc"), "c12")
                    wait_gone(vt, "sys@hostc")

            with self.subTest("PageUp reads back the gone window"):
                for _ in range(3):
                    a.send(PAGE_UP)
                a.wait_until(lambda v: v.find("history") is not None
                             and re.search(r"^c1 *$", "\n".join(v.text_rows()), re.M),
                             what="c1 back in C's window")
                a.send(b"\x1b[6~" * 3)
                a.wait_until(lambda v: v.find("history") is None, what="live view")

            with self.subTest("the menu removes gone windows"):
                b.send(VtScreen.ESC)
                b.wait_for("Main Menu")   # "r" may be on its second page
                b.send("r")
                wait_gone(b, gone("sys@hostc"))
                wait_text(b, "daemon@hosta", "from a")

            # B quits: A has nobody left. Every window stays as it was and
            # the closing line is in A's own window.
            b.send(VtScreen.CTRL_C)
            self.assertEqual(b.wait_exit(), 0)
            with self.subTest("nobody left: the screen stays"):
                a.wait_for(CLOSED)
                self.assertTrue(any(CLOSED in r for r in local_window_rows(a)), a.dump())
                self.assertIn("from a", "\n".join(local_window_rows(a)))
                wait_text(a, gone("bin@hostb"), "from b")
                wait_text(a, gone("sys@hostc"), "c12")
                for _ in range(3):
                    a.send(PAGE_UP)
                a.wait_until(lambda v: v.find("history") is not None, what="history")
                self.assertTrue(a.child.isalive())
            a.send("q")
            self.assertEqual(a.wait_exit(), 0)

    def test_deleted_party_window_goes(self):
        # A deletes B from the menu: A's window of B goes, B keeps A's.
        with callkit.Hosts(["hosta", "hostb", "hostc"]) as net:
            a, b, c = callkit.conference(net, ["hosta", "hostb", "hostc"],
                                          users=["daemon", "bin", "sys"])
            a.send("before")
            wait_text(b, "daemon@hosta", "before")
            a.send(VtScreen.ESC)
            a.send("d")
            a.wait_for("Delete Which User?")
            a.send("a")   # B's key: the first party called
            b.wait_for("[daemon@hosta left]")
            wait_text(b, gone("daemon@hosta"), "before")
            wait_gone(a, "bin@hostb")
            self.assertIsNone(window_text(a, gone("bin@hostb")))
            self.assertTrue(a.child.isalive() and b.child.isalive())


if __name__ == "__main__":
    unittest.main()
