"""A fast paste into a command under murmo -s loses nothing.

A runs ``murmo -s root@hostb``; B accepts. 100 KB of lines are written to
A's terminal as fast as it takes them (a paste), once into ``cat`` and once
into vi's insert mode; each program writes what it got to a file, which
must hold every line in order. murmo reads the keyboard only as fast as
the command's terminal takes the keys, so the paste waits in A's terminal.
"""

import fcntl
import os
import re
import select
import time
import unittest

import callkit
from callkit import wait_text

NOTICE = callkit.SHELL_NOTICE
PASTE_BYTES = 100 * 1024


def paste_lines():
    lines, size, i = [], 0, 0
    while size < PASTE_BYTES:
        line = "line %05d %s" % (i, chr(ord("a") + i % 26) * 50)
        lines.append(line)
        size += len(line) + 1
        i += 1
    return lines


def paste(vt, data, timeout=60):
    """Writes data to the program's terminal as fast as it takes it, reading
    the program's output meanwhile (a terminal that stops being read would
    stop the program)."""
    fd = vt.child.child_fd
    flags = fcntl.fcntl(fd, fcntl.F_GETFL)
    fcntl.fcntl(fd, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    deadline = time.monotonic() + timeout
    try:
        while data:
            if time.monotonic() > deadline:
                raise AssertionError("the paste was not taken: %d bytes left" % len(data))
            _, writable, _ = select.select([], [fd], [], 0.05)
            if writable:
                try:
                    data = data[os.write(fd, data[:4096]):]
                except BlockingIOError:
                    pass
            vt.pump(0)
    finally:
        fcntl.fcntl(fd, fcntl.F_SETFL, flags)


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class PasteIntoACommand(callkit.ShellTest):
    def setUp(self):
        super().setUp()
        self.lines = paste_lines()

    def wait_file_lines(self, path, timeout=60):
        """The non-empty lines of path once it holds as many as were pasted."""
        deadline = time.monotonic() + timeout
        got = []
        while time.monotonic() < deadline:
            self.a.pump(0.2)
            self.b.pump(0)
            if os.path.exists(path):
                with open(path) as f:
                    got = [line for line in f.read().split("\n") if line]
                if len(got) >= len(self.lines):
                    break
        return got

    def assert_every_line(self, got):
        self.assertEqual(len(got), len(self.lines), "lines lost or added")
        for i, (want, line) in enumerate(zip(self.lines, got)):
            self.assertEqual(line, want, "line %d" % i)

    def test_paste_into_cat(self):
        out = os.path.join(self.tmp, "cat.txt")
        self.shell("stty -echo; echo re''ady; cat > %s" % out)
        wait_text(self.a, NOTICE, re.compile(r"^ready", re.M))
        paste(self.a, ("\r".join(self.lines) + "\r").encode())
        self.a.send(b"\x04")
        self.assert_every_line(self.wait_file_lines(out))
        self.shell("stty echo; echo do''ne")
        wait_text(self.a, NOTICE, re.compile(r"done$", re.M))

    def test_paste_into_vi(self):
        out = os.path.join(self.tmp, "vi.txt")
        self.shell("vi -u NONE -i NONE %s" % out)
        self.a.settle(1.0)
        self.a.send(b"i")
        paste(self.a, ("\r".join(self.lines) + "\r").encode())
        self.a.send(b"\x1b")
        self.a.settle(1.0)
        self.a.send(b":wq\r")
        self.assert_every_line(self.wait_file_lines(out))


if __name__ == "__main__":
    unittest.main()
