"""A party that stops reading must not hold up a conference.

Three hosts in a conference; C's murmo is stopped (SIGSTOP), so it reads
nothing more. A and B go on talking, and a long paste on A reaches B whole
while C's connection on A backs up until A drops it with a report in its
error box.
"""

import os
import re
import signal
import tempfile
import threading
import time
import unittest

import callkit
import pexpect
from callkit import VtScreen, wait_gone, wait_text

DROPPED = "root@hostc is not reading; connection dropped"


def paste_text(numbers):
    # No blanks or line ends: any key closes the error box, and only one.
    return "<<" + ",".join("%07d" % i for i in range(numbers)) + ">>"


def pick_user(vt, menu_key, title, name):
    """Opens a user-picking box of the main menu and picks `name`."""
    vt.send(VtScreen.ESC)
    vt.send(menu_key)
    vt.wait_for(title)
    line = vt.screen.display[vt.wait_for(re.compile(r"\b%s\b" % re.escape(name)))]
    vt.send(re.search(r"(\S)\W*%s" % re.escape(name), line).group(1))


def pump_once(vt):
    """Feeds one read of the program's output (if any) into its screen, so
    that one busy screen cannot starve the others."""
    try:
        data = vt.child.read_nonblocking(65536, 0)
    except pexpect.TIMEOUT:
        return
    vt.raw += data
    vt.stream.feed(data)


class Typist(threading.Thread):
    """Types data on a screen's keyboard, at most `ahead` bytes past what
    allow() was last told, while the test goes on reading the screens (a
    program blocked on its output reads no keys)."""

    def __init__(self, vt, data, ahead):
        super().__init__(daemon=True)
        self.fd = vt.child.child_fd
        self.data = data
        self.ahead = ahead
        self.limit = ahead
        self.cond = threading.Condition()

    def allow(self, done):
        with self.cond:
            self.limit = done + self.ahead
            self.cond.notify()

    def run(self):
        sent = 0
        while sent < len(self.data):
            with self.cond:
                while self.limit <= sent:
                    self.cond.wait()
                end = min(len(self.data), self.limit, sent + 4096)
            sent += os.write(self.fd, self.data[sent:end])


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class StalledPeer(unittest.TestCase):
    def setUp(self):
        self.net, self.a, self.b, self.c = callkit.three_party(self)
        b = self.b

        # B forgets "ghost": its "Rering" question would hold B's reading
        # of peers for as long as it waits.
        pick_user(b, "d", "Delete Which User?", "ghost@hostb")
        b.wait_until(lambda v: v.find("Delete Which User?") is None, 10,
                     what="delete menu to close")

    def copy_output_of_a(self, path):
        """B copies what A sends to a file (main menu, "w")."""
        b = self.b
        pick_user(b, "w", "Output Which User?", "root@hosta")
        b.wait_for("Output filename?")
        b.send(path + "\r")
        b.wait_until(lambda v: v.find("Output filename?") is None, 10,
                     what="output prompt to close")

    def test_stopped_peer_is_dropped_and_the_others_go_on(self):
        a, b, c = self.a, self.b, self.c
        os.kill(c.child.pid, signal.SIGSTOP)
        self.addCleanup(lambda: os.kill(c.child.pid, signal.SIGCONT))

        # Talk goes on both ways.
        a.send("from a")
        b.send("from b")
        wait_text(b, "root@hosta", "from a")
        wait_text(a, "root@hostb", "from b")

        out = tempfile.NamedTemporaryFile(prefix="murmo-from-a-", delete=False)
        out.close()
        self.addCleanup(os.unlink, out.name)
        self.copy_output_of_a(out.name)

        # Far more than C's socket buffers and A's queue for it can hold.
        # B reads as it goes, though at the pace of the test's screen model,
        # far below a terminal's: the paste is typed at most 128 KiB ahead of
        # what B has got, so B, slow but alive, is never near A's limit.
        paste = paste_text(200000)
        # The file is a transcript of A's window: a line is written when it
        # is finished, so the paste ends with one.
        typist = Typist(a, (paste + "\r").encode(), 128 * 1024)
        typist.start()

        def file_text():
            # One line per row of A's window on B's screen: joined again.
            with open(out.name, "rb") as f:
                return f.read().decode("latin-1").replace("\n", "")

        deadline = time.monotonic() + 180
        while True:
            got = file_text()
            if ">>" in got:
                break
            typist.allow(len(got))
            pump_once(a)
            pump_once(b)
            self.assertLess(time.monotonic(), deadline,
                            "B did not get the paste\n%s\n%s" % (a.dump(), b.dump()))
            time.sleep(0.005)
        typist.join(10)

        # A dropped C, and told so in its error box (which the rest of the
        # paste closed again).
        wait_gone(a, "root@hostc")
        callkit.wait_written(a, DROPPED)
        callkit.wait_written(a, "Murmo Error")

        # B got all of the paste; the one key that closed A's error box is
        # all that may be missing.
        got = file_text()
        got = got[got.index("<<"):got.index(">>") + 2]
        if got != paste:
            i = next(i for i in range(len(got)) if got[i] != paste[i])
            self.assertEqual(got, paste[:i] + paste[i + 1:])

        # And the two go on talking.
        b.send(" and b")
        wait_text(a, "root@hostb", "from b and b")
        a.send("\rafter")
        wait_text(b, "root@hosta", re.compile(r"^after", re.M))
        self.assertTrue(a.child.isalive())
        self.assertTrue(b.child.isalive())


if __name__ == "__main__":
    unittest.main()
