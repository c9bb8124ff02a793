"""Full-screen programs under murmo -s, on both parties' screens.

A runs ``murmo -s root@hostb``; B accepts. In A's shell each program runs
under ``script``, which gives it a pseudo-terminal of the shell's size and
keeps a copy of everything it writes. After a page of the program, A's
region and A's window on B's screen must show what a VT100 model (pyte) of
that size shows for the same output: the program drew for TERM=murmo, and
murmo's interpreter must do what that description promises.
"""

import os
import unittest

import callkit
from callkit import window_text
import preflight
from vtscreen import vt100_rows

preflight.require("less", "vi", "nano", "top")

NOTICE = callkit.SHELL_NOTICE
A_ON_B = "root@hosta"
BUILD_DIR = os.path.dirname(os.path.realpath(callkit.MURMO or "."))


def sample_file(path, cols):
    """Lines that end short of, exactly on and past the last column."""
    with open(path, "w") as f:
        for i in range(60):
            width = (cols - 1, cols, cols + 7, 2 * cols, 12)[i % 5]
            text = ("%02d " % i) + "".join(chr(ord("a") + (i + k) % 26) for k in range(width))
            f.write(text[:width] + "\n")


def reference(log_path, rows, cols):
    """The screen a VT100 of rows x cols shows for what the program wrote."""
    with open(log_path, "rb") as f:
        data = f.read()
    data = data[data.find(b"\n") + 1:]   # script's own first line
    return vt100_rows(data, rows, cols)


def region(vt, title, rows, cols):
    """The top-left rows x cols of a window, trailing blanks cut."""
    lines = window_text(vt, title) or []
    lines = (lines + [""] * rows)[:rows]
    return [line[:cols].rstrip() for line in lines]


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class FullScreenPrograms(callkit.ShellTest):
    # A's region: its own window (18 x 100) cut to B's view of it (19 x 90).
    A_SIZE = (40, 100)
    B_SIZE = (40, 90)

    def setUp(self):
        super().setUp()
        self.rows, self.cols = callkit.shell_size(self.a)

    def check_program(self, name, command, keys=b""):
        log = os.path.join(self.tmp, name + ".log")
        self.shell("clear; script -q -f -c '%s' %s" % (command, log))
        for k in ([keys] if isinstance(keys, bytes) else keys):
            self.a.settle(0.5)
            self.a.send(k)

        def same(_):
            self.a.pump(0.05)
            self.b.pump(0.05)
            if not os.path.exists(log):
                return False
            want = reference(log, self.rows, self.cols)
            return (region(self.a, NOTICE, self.rows, self.cols) == want
                    and region(self.b, A_ON_B, self.rows, self.cols) == want)

        try:
            self.a.wait_until(same, 20, what="%s on both screens as on a VT100" % name)
        except AssertionError:
            want = reference(log, self.rows, self.cols)
            self.assertEqual(region(self.a, NOTICE, self.rows, self.cols), want,
                             "%s on A's screen" % name)
            self.assertEqual(region(self.b, A_ON_B, self.rows, self.cols), want,
                             "%s on B's screen" % name)
            raise

    def test_a_page_of_each_program(self):
        self.assertEqual(self.cols, 90)   # cut to B's view of A's window
        text = os.path.join(self.tmp, "sample.txt")
        sample_file(text, self.cols)
        programs = [
            ("less", "less " + text, [b" ", b"/33\r", b"kkk"]),
            ("vi", "vi -u NONE -i NONE " + text, [b"40G", b"\x04", b"Oinserted line\x1b", b"jdd"]),
            ("nano", "nano -I " + text, [b"\x16", b"\x1b[B" * 3]),
            ("top", "top -d 100", b""),
        ]
        for name, command, keys in programs:
            with self.subTest(program=name):
                self.check_program(name, command, keys)
                quit_keys = {"less": b"q", "vi": b"\x1b:q!\r", "nano": b"\x18", "top": b"q"}
                self.a.send(quit_keys[name])
                if name == "nano":
                    self.a.settle(0.3)
                    self.a.send(b"n")
                self.a.settle(0.5)

    def test_region_survives_a_resize_of_the_viewer(self):
        # B's terminal grows by four rows: A's window on B grows, the shell's
        # size (cut by A's own window) stays, so A announces nothing new.
        self.b.resize(44, 90)
        self.b.wait_until(lambda v: len(window_text(v, A_ON_B) or []) == 21, 15,
                          what="A's window on B to grow")
        border = "%" * self.cols
        self.b.wait_until(lambda v: window_text(v, A_ON_B)[self.rows] == border, 15,
                          what="the region's border on B")
        self.shell("clear; seq 40")
        want = [str(n) for n in range(24, 41)] + ["#"]
        for vt, title in ((self.a, NOTICE), (self.b, A_ON_B)):
            vt.wait_until(lambda v: region(v, title, self.rows, self.cols) == want, 15,
                          what="the shell's output in its region")
        self.assertEqual(window_text(self.b, A_ON_B)[self.rows], border)
        self.assertEqual(window_text(self.b, A_ON_B)[self.rows + 1:], ["", ""])

    def test_window_title_is_hidden(self):
        # A prompt that sets the terminal's title shows nothing of it.
        self.shell("clear; printf '\\033]0;user@host: dir\\007[x]\\033]2;t\\033\\\\[y]\\n'")
        for vt, title in ((self.a, NOTICE), (self.b, A_ON_B)):
            vt.wait_until(lambda v: region(v, title, 1, self.cols) == ["[x][y]"], 15,
                          what="the text without the titles")


if __name__ == "__main__":
    unittest.main()
