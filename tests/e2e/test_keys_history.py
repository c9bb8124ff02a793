"""Keys a terminal sends as escape sequences, the scroll-back of a window,
the output file as a transcript, and a terminal murmo cannot draw on: murmo
runs in pseudo-terminals on namespace hosts that run voctod."""

import os
import re
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

import callkit  # noqa: E402
import netns  # noqa: E402
import preflight  # noqa: E402
from vtscreen import VtScreen  # noqa: E402

preflight.require(terminfo=["dumb", "glasstty"])

MURMO = os.environ.get("MURMO_BIN")
VOCTOD = os.environ.get("VOCTOD_BIN")

UP, DOWN, RIGHT, LEFT = b"\x1b[A", b"\x1b[B", b"\x1b[C", b"\x1b[D"
F1, F2 = b"\x1bOP", b"\x1bOQ"
PAGE_UP, PAGE_DOWN = b"\x1b[5~", b"\x1b[6~"


@unittest.skipUnless(MURMO and VOCTOD, "MURMO_BIN and VOCTOD_BIN are needed")
@unittest.skipUnless(netns.have_root(), "network namespaces need root")
class KeysHistoryTest(callkit.AlphaBetaTest):
    def pair(self):
        """a on alpha and b on beta in one conversation: each screen has the
        local window on rows 1-11 and the other's on rows 13-23."""
        a = self.murmo(self.alpha, ["root@beta"])
        a.wait_for("[Ringing root...]", timeout=30)
        b = self.murmo(self.beta, ["root@alpha"])
        a.wait_for("= root@beta", row=12, timeout=30)
        b.wait_for("= root@alpha", row=12, timeout=30)
        return a, b

    @staticmethod
    def rows(vt, first, last):
        return [vt.row(r).rstrip() for r in range(first, last + 1)]

    def test_term_without_cursor_addressing_is_refused(self):
        for term, said in (("dumb", b'terminal type "dumb" cannot move the cursor'),
                           ("glasstty", b'terminal type "glasstty" cannot move the cursor'),
                           ("nosuchterm", b'unknown terminal type "nosuchterm"')):
            with self.subTest(term=term):
                vt = self.murmo(self.alpha, ["root@beta"], term=term)
                self.assertEqual(vt.wait_exit(timeout=15), 4)
                self.assertIn(said, bytes(vt.raw))

    def test_arrow_and_function_keys_never_show_as_letters(self):
        a, b = self.pair()
        # In the conversation, all in one write.
        a.send(b"x" + UP + DOWN + RIGHT + LEFT + F1 + F2 + b"\x1b[15~" + b"\x1b[1;5A" + b"y")
        b.wait_for("xy", row=13)
        a.wait_for("xy", row=1)
        b.settle()
        self.assertEqual(self.rows(b, 13, 14), ["xy", ""])
        self.assertEqual(self.rows(a, 1, 2), ["xy", ""])

        # In the main menu: it stays open, and nothing reaches b.
        a.send(VtScreen.ESC)
        a.wait_for("Main Menu")
        a.send(DOWN + UP + F2)
        a.settle()
        self.assertIsNotNone(a.find("Main Menu"), "a key sequence closed the menu")
        a.send(VtScreen.ESC)
        a.wait_until(lambda v: v.find("Main Menu") is None, what="menu closed")
        # Escape and a menu key in one write still work as before.
        a.send(VtScreen.ESC + b"u")
        a.wait_for("User List")
        a.send(VtScreen.ESC)
        a.wait_until(lambda v: v.find("User List") is None, what="list closed")
        b.settle()
        self.assertEqual(self.rows(b, 13, 14), ["xy", ""])

    def test_page_up_shows_lines_that_scrolled_off(self):
        a, b = self.pair()
        for i in range(1, 31):
            b.send("b%d\r" % i)
            if i % 10 == 0:
                a.wait_for("b%d" % i, timeout=15)
        a.settle()
        self.assertIsNone(a.find("b1 "), "b1 should have left b's window")
        self.assertNotIn("b1", self.rows(a, 13, 23))

        # b wrote last: PageUp scrolls b's window, back to its first line.
        for _ in range(5):
            a.send(PAGE_UP)
        a.wait_until(lambda v: v.row(13).rstrip() == "b1", what="b1 at the top of b's window")
        self.assertIn("history", a.row(12))
        self.assertEqual(self.rows(a, 13, 16), ["b1", "b2", "b3", "b4"])
        self.assertNotIn("history", a.row(0))
        a.send(PAGE_DOWN)
        a.wait_until(lambda v: v.row(13).rstrip() != "b1", what="paged forward")

        # Any other key returns to the live view; nothing went to b.
        a.send("z")
        a.wait_until(lambda v: "history" not in v.row(12), what="live view")
        a.settle()
        self.assertIn("b30", self.rows(a, 13, 23))
        b.wait_for("z", row=13)
        b.settle()
        self.assertEqual(self.rows(b, 13, 14), ["z", ""])

    def test_local_text_comes_back_after_shrink_and_grow(self):
        a, b = self.pair()
        for i in range(1, 9):
            a.send("a%d\r" % i)
        a.wait_for("a8", timeout=15)
        a.resize(13, 80)   # 5 rows a window
        a.wait_until(lambda v: v.find("a1") is None, what="a's window shrunk")
        a.resize(25, 80)
        a.wait_until(lambda v: v.row(1).rstrip() == "a1", what="a1 back on top")
        self.assertEqual(self.rows(a, 1, 8), ["a%d" % i for i in range(1, 9)])

    def pick_output(self, a, name):
        a.send(VtScreen.ESC + b"w")
        a.wait_for("Output Which User?")
        key = re.search(r"([a-zA-Z]): root@beta", a.dump()).group(1)
        a.send(key)
        a.wait_for("Output filename?")
        a.send(name + "\r")

    def test_output_file_reads_as_typed(self):
        a, b = self.pair()
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "bobtalk.txt")
            self.pick_output(a, path)
            a.wait_for("Recording root@beta to " + path)
            # (b's Left arrow is b's own key: it never reaches a.)
            b.send(b"Typo heer\x7f\x7fre.\rwrong words\x17\x17right\rsecond\x1b[Dx\r")
            a.wait_for("secondx", timeout=15)
            self.pick_output_end(a)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"Typo here.\nright\nsecondx\n")
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)

            # A file of another user is refused and left as it was.
            theirs = os.path.join(tmp, "theirs.txt")
            with open(theirs, "w") as f:
                f.write("their text")
            os.chown(theirs, 65534, 65534)
            self.pick_output(a, theirs)
            a.wait_for("belongs to another user")
            with open(theirs) as f:
                self.assertEqual(f.read(), "their text")

    def pick_output_end(self, a):
        a.send(VtScreen.ESC + b"w")
        a.wait_for("Output Which User?")
        key = re.search(r"([a-zA-Z]): root@beta", a.dump()).group(1)
        a.send(key)
        a.wait_for("Output Terminated")
        a.send(" ")


if __name__ == "__main__":
    unittest.main()
