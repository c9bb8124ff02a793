"""murmo's screen as a user sees it: window layout, title rows, messages,
the main menu, resizing and the way out; murmo runs in a pseudo-terminal
on namespace hosts that run voctod."""

import os
import sys
import termios
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

import callkit  # noqa: E402
import netns  # noqa: E402
from vtscreen import VtScreen  # noqa: E402

MURMO = os.environ.get("MURMO_BIN")
VOCTOD = os.environ.get("VOCTOD_BIN")
TITLE = "Murmo version 3.0 (2)"


def title_row(width, title):
    """The title row murmo draws over a window `width` columns wide."""
    half = (width - len(title)) // 2 if width > len(title) else 0
    row = "-" * max(half - 2, 0)
    if half > 1:
        row += "= " + title + " ="
    else:
        row += title
    return (row + "-" * width)[:width]


@unittest.skipUnless(MURMO and VOCTOD, "MURMO_BIN and VOCTOD_BIN are needed")
@unittest.skipUnless(netns.have_root(), "network namespaces need root")
class MurmoScreenTest(callkit.AlphaBetaTest):
    def calling_b(self, rows=25, cols=80):
        """murmo on alpha calling b@beta, up and waiting for the answer."""
        vt = self.murmo(self.alpha, ["b@beta"], rows, cols)
        vt.wait_for("[Ringing b...]", timeout=30)
        return vt

    def type_line(self, vt, text):
        vt.send(text)
        vt.wait_for(text)

    def test_local_window_and_messages(self):
        vt = self.calling_b()
        self.assertEqual(vt.row(0), title_row(80, TITLE))
        self.assertEqual(vt.row(0), "-" * 27 + "= " + TITLE + " =" + "-" * 28)
        # The message goes on the row below the cursor (window row 1).
        self.assertEqual(vt.row(1).strip(), "")
        # The call's progress stays: start-up does not write over it.
        self.assertEqual(vt.row(2).rstrip(), "[Ringing b...]")
        self.assertNotIn(b"Waiting for connection", bytes(vt.raw))
        self.assertEqual(vt.row(24).strip(), "")

        # 23 text rows on screen rows 1 to 23: typed lines fill them, the
        # window's top row is cleared as the row after its last one, and the
        # next line break wraps to the top. The bottom row stays free.
        for i in range(1, 24):
            vt.send("l%d" % i + ("\r" if i < 23 else ""))
        vt.wait_for("l23", row=23)
        vt.settle()
        self.assertEqual([vt.row(r).rstrip() for r in range(1, 24)],
                         [""] + ["l%d" % i for i in range(2, 24)])
        self.assertEqual(vt.row(24).strip(), "")
        self.assertEqual(vt.cursor, (23, 3))
        vt.send("\r")
        vt.wait_until(lambda v: v.row(2).strip() == "" and v.cursor == (1, 0),
                      what="wrap to the window's top row")
        self.assertEqual(vt.row(3).rstrip(), "l3")
        self.assertEqual(vt.row(0), title_row(80, TITLE))

        # Ctrl-L paints the whole screen again, whatever it shows now.
        vt.stream.feed(b"\x1b[2J")
        vt.send(VtScreen.CTRL_L)
        vt.wait_for(TITLE, row=0)
        vt.wait_for("l23", row=23)
        vt.settle()
        self.assertEqual(vt.row(0), title_row(80, TITLE))
        self.assertEqual([vt.row(r).rstrip() for r in range(1, 25)],
                         ["", ""] + ["l%d" % i for i in range(3, 24)] + [""])
        self.assertEqual(vt.cursor, (1, 0))

    def test_escape_opens_main_menu(self):
        # A 24 x 80 local window: the box is 26 columns wide from column 27,
        # window rows 6 to 17 (screen rows 7 to 18).
        vt = self.calling_b(rows=26)
        vt.send(VtScreen.ESC)
        vt.wait_for("Main Menu")
        vt.settle()
        box = [vt.row(r)[27:53] for r in range(7, 19)]
        self.assertEqual(box[0], "#" * 26)
        self.assertEqual(box[1], "#" + " " * 7 + "Main Menu" + " " * 8 + "#")
        self.assertEqual(box[3], "# a: add a user" + " " * 10 + "#")
        self.assertEqual(box[11], "#" * 26)
        self.assertEqual(vt.row(6)[27:53].strip(), "")
        self.assertEqual(vt.row(19)[27:53].strip(), "")
        self.assertEqual(vt.cursor, (18, 40))

        # ESC closes it and the window is drawn again without it.
        vt.send(VtScreen.ESC)
        vt.wait_until(lambda v: v.find("Main Menu") is None, what="menu closed")
        vt.settle()
        self.assertEqual([vt.row(r).strip() for r in range(7, 18)], [""] * 11)
        self.assertEqual(vt.row(0), title_row(80, TITLE))

    def test_ctrl_c_exits_and_restores_terminal(self):
        vt = self.calling_b()
        vt.send(VtScreen.CTRL_C)
        self.assertEqual(vt.wait_exit(), 0)
        lflag = vt.tty_modes()[3]
        self.assertTrue(lflag & termios.ICANON, "canonical input restored")
        self.assertTrue(lflag & termios.ECHO, "echo restored")
        self.assertEqual(vt.row(vt.rows - 1).strip(), "")
        self.assertEqual(vt.cursor, (vt.rows - 1, 0))

    def test_resize_lays_the_screen_out_again(self):
        vt = self.calling_b()
        self.type_line(vt, "hello")

        vt.resize(30, 100)
        vt.wait_for(title_row(100, TITLE), row=0)
        vt.settle()
        self.assertEqual(vt.row(0), "-" * 37 + "= " + TITLE + " =" + "-" * 38)
        self.assertEqual(vt.row(1).rstrip(), "hello")   # text kept, not blank
        self.assertEqual(vt.cursor, (1, 5))

        # Narrower: the title is centred again and nothing is left of the
        # old, wider row.
        vt.resize(30, 40)
        vt.wait_for(title_row(40, TITLE), row=0)

        # Too small for the window: murmo waits for a bigger terminal
        # instead of ending the conversation.
        vt.resize(3, 40)
        vt.wait_for("Terminal too small")
        vt.settle()
        self.assertTrue(vt.child.isalive())
        vt.resize(25, 80)
        vt.wait_for(title_row(80, TITLE), row=0)
        vt.wait_for("hello", row=1)
        self.assertTrue(vt.child.isalive())
        vt.send(VtScreen.CTRL_C)
        self.assertEqual(vt.wait_exit(), 0)

    def test_two_windows_share_the_screen(self):
        # Both call each other: the second to call finds the first's
        # invitation and connects at once.
        a = self.murmo(self.alpha, ["root@beta"])
        a.wait_for("[Ringing root...]", timeout=30)
        b = self.murmo(self.beta, ["root@alpha"])

        # Two windows on 25 rows: 11 text rows each, titles on rows 0, 12.
        a.wait_for("= root@beta", row=12, timeout=30)
        b.wait_for("= root@alpha", row=12, timeout=30)
        self.assertEqual(a.row(0), title_row(80, TITLE))
        self.assertRegex(a.row(12), r"^-+= root@beta\S* \[private\] =-+$")
        self.assertEqual(len(a.row(12).rstrip()), 80)

        # b's typing shows in b's window on a's screen, rows 13 to 23 (the
        # top one cleared as the row after the last).
        for i in range(1, 12):
            b.send("b%d" % i + ("\r" if i < 11 else ""))
        a.wait_for("b11", row=23, timeout=15)
        a.settle()
        self.assertEqual([a.row(r).rstrip() for r in range(13, 24)],
                         [""] + ["b%d" % i for i in range(2, 12)])
        self.assertEqual(a.row(24).strip(), "")

        # b leaves: its window stays where it was, marked, with its text.
        b.send(VtScreen.CTRL_C)
        self.assertEqual(b.wait_exit(), 0)
        a.wait_for("= root@beta [left] =", row=12, timeout=15)
        # With nobody left, a says so in its own window and ends at the
        # next key.
        a.wait_for("[Connection closed. Press any key to exit]")
        a.settle()
        self.assertEqual(a.row(0), title_row(80, TITLE))
        self.assertEqual([a.row(r).rstrip() for r in range(13, 24)],
                         [""] + ["b%d" % i for i in range(2, 12)])
        self.assertEqual(a.row(24).strip(), "")
        self.assertLess(a.find("[Connection closed. Press any key to exit]")[0], 12)
        a.send(" ")
        self.assertEqual(a.wait_exit(timeout=15), 0)


if __name__ == "__main__":
    unittest.main()
