"""murmo -s seen from both ends: keys from terminals of every dialect reach
the command as the murmo terminal description declares them, and a plain
talk peer of the command gets its output as plain lines."""

import os
import re
import shutil
import tempfile
import time
import unittest

import callkit
import netns

TALK = shutil.which("talk")

# Home, End, F1-F4 and PageUp as each terminal sends them.
DIALECTS = (
    ("xterm", "xterm", [b"\x1b[H", b"\x1b[F", b"\x1bOP", b"\x1bOQ", b"\x1bOR", b"\x1bOS",
                        b"\x1b[5~"]),
    ("xterm, application cursor mode", "xterm",
     [b"\x1bOH", b"\x1bOF", b"\x1bOP", b"\x1bOQ", b"\x1bOR", b"\x1bOS", b"\x1b[5~"]),
    ("screen", "screen", [b"\x1b[1~", b"\x1b[4~", b"\x1bOP", b"\x1bOQ", b"\x1bOR", b"\x1bOS",
                          b"\x1b[5~"]),
    ("tmux", "tmux", [b"\x1b[1~", b"\x1b[4~", b"\x1bOP", b"\x1bOQ", b"\x1bOR", b"\x1bOS",
                      b"\x1b[5~"]),
    ("rxvt", "rxvt", [b"\x1b[7~", b"\x1b[8~", b"\x1b[11~", b"\x1b[12~", b"\x1b[13~",
                      b"\x1b[14~", b"\x1b[5~"]),
    ("linux console", "linux", [b"\x1b[1~", b"\x1b[4~", b"\x1b[[A", b"\x1b[[B", b"\x1b[[C",
                                b"\x1b[[D", b"\x1b[5~"]),
)
# The same keys as the murmo entry declares them, through cat -v.
MURMO_KEYS = "^[[H^[[F^[OP^[OQ^[OR^[OS^[[5~\n"


def wait_file(path, done, timeout=15, what="file"):
    """Waits until done(contents of path) is true; returns the contents."""
    deadline = time.monotonic() + timeout
    text = None
    while time.monotonic() < deadline:
        try:
            with open(path) as f:
                text = f.read()
        except FileNotFoundError:
            text = None
        if text is not None and done(text):
            return text
        time.sleep(0.1)
    raise AssertionError("timed out waiting for %s; it holds %r" % (what, text))


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class KeysOfEveryDialect(callkit.AlphaBetaTest):
    def setUp(self):
        callkit.setenv(self, COMSPEC="/bin/sh")
        self.dir = tempfile.mkdtemp(prefix="murmo-keys-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def test_keys_reach_the_command_as_the_entry_declares_them(self):
        for n, (dialect, term, keys) in enumerate(DIALECTS):
            with self.subTest(dialect=dialect):
                out = os.path.join(self.dir, "keys%d" % n)
                a = self.murmo(self.alpha, ["-s", "ghost"], term=term)
                callkit.wait_written(a, "Keys now go to sh")
                a.send("cat -v > %s\r" % out)
                wait_file(out, lambda text: True, what="cat to start")
                for key in keys:   # one key a write, as a terminal sends them
                    a.send(key)
                    time.sleep(0.05)
                a.send("\r")
                self.assertEqual(wait_file(out, lambda t: t.endswith("\n"), what=out), MURMO_KEYS)
                a.close()


@unittest.skipUnless(callkit.usable() and TALK, "needs root, talk, MURMO_BIN and VOCTOD_BIN")
class PlainTalkPeerOfACommand(unittest.TestCase):
    def test_command_output_reaches_talk_as_plain_lines(self):
        # bash: its prompt comes with bracketed-paste markers.
        callkit.setenv(self, COMSPEC="/bin/bash")
        net = callkit.Hosts(["hosta", "hostb"])
        self.addCleanup(net.close)
        net.voctod("hosta", console=True)
        console_b = net.voctod("hostb", console=True)
        a = net.murmo("hosta", ["-s", "root@hostb"])
        console_b.wait_for(b"connection requested by root@hosta.")
        t = net.program("hostb", [TALK, "root@hosta"])
        t.wait_for("Connection established")
        callkit.wait_window(a, "root@hostb")

        listing = sorted(n for n in os.listdir("/") if not n.startswith("."))
        a.send("PS1='$ '; LC_ALL=C ls -x --color=always /; echo en''d\r")
        t.wait_for(re.compile(r"^end\s*$"), timeout=15)
        t.settle()
        rows = [r.rstrip() for r in t.text_rows()]
        raw = bytes(t.raw)
        end = rows.index("end")
        first = next(i for i, r in enumerate(rows) if r.startswith(listing[0]))
        shown = " ".join(rows[first:end]).split()
        # Every name once, in order, on consecutive rows: no blank row
        # between the lines, nothing but names.
        self.assertEqual(shown, listing, "\n".join(rows))
        self.assertNotIn("", rows[first:end])
        # A prompt bash redraws after a carriage return replaces the old one.
        for r in rows:
            self.assertLessEqual(r.count("root@hosta:"), 1, "\n".join(rows))
        self.assertIsNone(re.search(r"\^\[|\[\?2004|\[0m|\[01;", "\n".join(rows)), "\n".join(rows))
        self.assertNotIn(b"\x1b[?2004", raw)
        self.assertNotIn(b"\x1b[01;34m", raw)


if __name__ == "__main__":
    unittest.main()
