"""UTF-8 text between two murmo programs, and from the standard talk program.

Under a UTF-8 locale the windows hold characters: accented letters, the
euro sign and double-width characters show as typed on the other side, and
the erase key removes whole characters there. Under LANG=C every character
above ASCII shows as one '?'.
"""

import shutil
import unittest

import callkit
from callkit import ERASE, wait_lines, wait_text, wait_window
import preflight

preflight.require("talk")

TALK = shutil.which("talk")


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class Utf8Call(unittest.TestCase):
    def test_characters_are_shown_and_erased_whole(self):
        callkit.setenv(self, LC_ALL="C.UTF-8", LANG="C.UTF-8")
        _, a, b = callkit.auto_call(self)
        a.send("café €, 日本語")
        wait_lines(b, "root@hosta", ["café €, 日本語"])
        wait_lines(a, "Murmo version 3.0 (2)", ["café €, 日本語"])

        # Two erase keys take the two wide characters, four cells.
        a.send(ERASE * 2 + b"!")
        wait_lines(b, "root@hosta", ["café €, 日!"])
        a.send(ERASE * 6)
        wait_lines(b, "root@hosta", ["café"])

        # A combining mark joins its letter (the screen model shows the pair
        # composed); a wide character that does not fit before the margin
        # starts the next line.
        b.send("e\u0301t\u00e9\r" + "x" * 79 + "日")
        wait_lines(a, "root@hostb", ["\u00e9t\u00e9", "x" * 79, "日"])

    def test_ascii_locale_shows_a_question_mark_per_character(self):
        callkit.setenv(self, LC_ALL="C", LANG="C")
        _, a, b = callkit.auto_call(self)
        a.send("café 日本!")
        wait_lines(b, "root@hosta", ["caf? ??!"])
        wait_lines(a, "Murmo version 3.0 (2)", ["caf? ??!"])


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class Utf8FromTalk(unittest.TestCase):
    def test_talk_text_shows_as_characters(self):
        callkit.setenv(self, LC_ALL="C.UTF-8", LANG="C.UTF-8")
        net = callkit.Hosts(["hosta", "hostb"])
        self.addCleanup(net.close)
        console_a = net.voctod("hosta", console=True)
        net.voctod("hostb", console=True)
        t = net.program("hostb", [TALK, "root@hosta"])
        console_a.wait_for(b"connection requested by root@hostb.")
        a = net.murmo("hosta", ["root@hostb"])
        wait_window(a, "root@hostb")
        t.wait_for("Connection established")
        t.send_each("café")
        wait_text(a, "root@hostb", "café")


if __name__ == "__main__":
    unittest.main()
