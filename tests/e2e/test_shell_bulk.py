"""A command under murmo -s that writes megabytes does not lose its viewer.

A runs ``murmo -s root@hostb``; B accepts. ``cat`` of a 4 MB file in A's
shell writes far faster than B's screen takes it. A reads the command's
output only while its queue to B has room, so cat waits on its terminal
instead of A's queue growing until B is dropped as not reading: B's screen
shows the file's last line, and both parties are still talking afterwards.
"""

import os
import re
import time
import unittest

import callkit
from callkit import wait_text, window_text

NOTICE = callkit.SHELL_NOTICE
A_ON_B = "root@hosta"
FILE_BYTES = 4 << 20
LAST_LINE = "the last line of the file"
DROPPED = "is not reading; connection dropped"


def write_file(path):
    with open(path, "w") as f:
        size, i = 0, 0
        while size < FILE_BYTES:
            line = "%07d %s\n" % (i, chr(ord("a") + i % 26) * 60)
            f.write(line)
            size += len(line)
            i += 1
        f.write(LAST_LINE + "\n")


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class BulkOutputOfACommand(callkit.ShellTest):
    def shows(self, vt, title, text):
        rows = window_text(vt, title)
        return rows is not None and any(text in row for row in rows)

    def dropped(self):
        return any(DROPPED in row for row in self.a.text_rows() + self.b.text_rows())

    def test_cat_of_megabytes_reaches_the_viewer(self):
        path = os.path.join(self.tmp, "big.txt")
        write_file(path)
        self.a.send("cat %s\r" % path)
        # Both screens are read throughout: a terminal nobody reads would
        # stop its murmo, which is not what is tested here.
        deadline = time.monotonic() + 180
        while not self.shows(self.b, A_ON_B, LAST_LINE):
            self.assertLess(time.monotonic(), deadline, "B never showed the last line")
            self.assertFalse(self.dropped(), "a party was dropped as not reading")
            self.a.pump(0.02)
            self.b.pump(0.02)
        self.assertIsNotNone(window_text(self.b, A_ON_B))
        # The shell is still A's, and B still hears it.
        self.a.send("echo af''ter\r")
        wait_text(self.b, A_ON_B, re.compile(r"^after$", re.M), timeout=30)
        self.assertFalse(self.dropped())


if __name__ == "__main__":
    unittest.main()
