"""The text interpreter against a reference terminal model.

Byte streams built from what the murmo terminal description declares (and
some junk) go through the interpreter, on the window of a command (vt_dump,
VT_DUMP_BIN), and through pyte; the screens, characters, colours, bold,
underline, reverse, the cursor and its visibility, must be equal.

Run without arguments: a table of fixed cases. With ``--random SECONDS``:
random streams for that long (seed from MURMO_VT_SEED, else the time; a
failing stream is printed with its seed).

The reference is tests/support/xterm_model.py: pyte with corrections
where pyte is wrong rather than the interpreter.
Not generated, because pyte does something else that no program here
relies on: controls inside a control sequence (pyte runs them, the
interpreter ends the sequence), device-control strings (pyte shows their
text), ESC followed by letters other than 7, 8 and M (the interpreter keeps
the first peers' meanings), C0 controls other than BEL BS HT LF CR (pyte
drops the rest of the text after one), 0xFE and 0xFF (the erase character
of murmo peers), overlong UTF-8 forms (one mark per sequence here, one per
byte in Python), direction controls (shown as '?' here).
"""

import json
import os
import random
import subprocess
import sys
import time
import unicodedata
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xterm_model import colour_index, reference_screen, tails_as_heads   # noqa: E402

VT_DUMP = os.environ.get("VT_DUMP_BIN", "")


def our_screen(dump):
    cells = [[(unicodedata.normalize("NFC", t), colour_index(fg), colour_index(bg), a)
              for t, fg, bg, a in row] for row in dump["cells"]]
    tails_as_heads(cells)
    return {"cells": cells, "cursor": tuple(dump["cursor"]), "cursor_shown": dump["cursor_shown"]}


class Interpreter:
    """vt_dump, kept running: one case per request."""

    def __init__(self):
        self.proc = subprocess.Popen([VT_DUMP], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)

    def screen(self, rows, cols, data):
        self.proc.stdin.write(b"%d %d %d\n" % (rows, cols, len(data)) + data)
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("vt_dump ended on %r" % data)
        return our_screen(json.loads(line))

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def differences(ours, ref):
    """Readable differences between two screens; empty when equal."""
    out = []
    if ours["cursor"] != ref["cursor"]:
        out.append("cursor %r, reference %r" % (ours["cursor"], ref["cursor"]))
    if ours["cursor_shown"] != ref["cursor_shown"]:
        out.append("cursor shown %r, reference %r" % (ours["cursor_shown"], ref["cursor_shown"]))
    for y, (a, b) in enumerate(zip(ours["cells"], ref["cells"])):
        if a != b:
            out.append("row %d: %r\n  reference %r" % (y, "".join(c[0] for c in a),
                                                       "".join(c[0] for c in b)))
            for x, (p, q) in enumerate(zip(a, b)):
                if p != q:
                    out.append("  first difference at column %d: %r, reference %r" % (x, p, q))
                    break
    return out


# -- the fixed cases -------------------------------------------------------------

FILL = b"0123456789"   # one whole row of the 4 x 10 screen
CASES = [
    # The pending wrap survives what neither moves nor writes.
    ("wrap after SGR", FILL + b"\x1b[1;31mab"),
    ("wrap after reset SGR, space and BS (less -R)", FILL + b"\x1b[m \bmple>"),
    ("wrap after OSC ended by BEL", FILL + b"\x1b]0;title\x07ab"),
    ("wrap after OSC ended by ST", FILL + b"\x1b]2;t\x1b\\ab"),
    ("wrap after BEL", FILL + b"\x07ab"),
    ("wrap after a private mode", FILL + b"\x1b[?2004hab"),
    ("wrap after hiding the cursor", FILL + b"\x1b[?25lab"),
    ("wrap after a character set", FILL + b"\x1b(Bab"),
    ("wrap after a mode reset", FILL + b"\x1b[4lab"),
    ("wrap after an unknown sequence", FILL + b"\x1b[3zab"),
    ("a line feed ends the pending wrap", b"\x1b[2;1H" + FILL + b"\nab"),
    ("CR LF after a full line takes one row", FILL + b"\r\nab"),
    # Erasing: 0, 1 and 2.
    ("J 0", FILL * 4 + b"\x1b[2;5H\x1b[J"),
    ("J 1", FILL * 4 + b"\x1b[2;5H\x1b[1J"),
    ("J 2", FILL * 4 + b"\x1b[2;5H\x1b[2Jx"),
    ("K 0", FILL * 2 + b"\x1b[1;5H\x1b[K"),
    ("K 1", FILL * 2 + b"\x1b[1;5H\x1b[1K"),
    ("K 2", FILL * 2 + b"\x1b[1;5H\x1b[2Kx"),
    ("K with a wrap pending", FILL + b"\x1b[Kx"),
    ("J 1 with a wrap pending", FILL + b"\x1b[1J"),
    # Sequences with intermediates and strings leave nothing.
    ("ESC ( B and ESC ) 0", b"a\x1b(Bb\x1b)0c"),
    ("title then text", b"\x1b]0;user@host: ~\x07$ ls"),
    # The scroll region.
    ("csr: LF at its bottom", b"r0\r\nr1\r\nr2\r\nr3\x1b[2;3r\x1b[3;1H\nx"),
    ("csr: LF below it on the last row", b"r0\r\nr1\r\nr2\r\nr3\x1b[1;2r\x1b[4;1H\nx"),
    ("csr: RI at its top", b"r0\r\nr1\r\nr2\r\nr3\x1b[2;3r\x1b[2;1H\x1bMx"),
    ("csr: RI below its top moves up", b"r0\r\nr1\r\nr2\r\nr3\x1b[2;3r\x1b[3;2H\x1bMx"),
    ("csr: IL inside", b"r0\r\nr1\r\nr2\r\nr3\x1b[2;3r\x1b[2;2H\x1b[Lx"),
    ("csr: DL inside", b"r0\r\nr1\r\nr2\r\nr3\x1b[2;3r\x1b[2;2H\x1b[2Mx"),
    ("csr: IL outside does nothing", b"r0\r\nr1\r\nr2\r\nr3\x1b[2;3r\x1b[4;2H\x1b[Lx"),
    ("csr: reset homes", b"r0\r\nr1\x1b[2;3r\x1b[rx"),
    ("csr: up stops at its top", b"\x1b[2;3r\x1b[3;1H\x1b[5Ax"),
    ("csr: text wraps and scrolls inside", b"\x1b[1;2r\x1b[2;1H" + FILL + b"abc"),
    # The alternate screen.
    ("alt screen and back", b"main\r\nscreen\x1b[?1049h\x1b[Halt\x1b[2;3Hx\x1b[?1049ly"),
    ("alt screen keeps the cursor", b"ab\x1b[?1049hcd"),
    ("alt screen keeps the pen and restores it", b"\x1b[1m\x1b[?1049h\x1b[0mx\x1b[?1049ly"),
    ("cursor hidden", b"\x1b[?25l"),
    ("cursor shown again", b"\x1b[?25l\x1b[?25h"),
    # Colours and attributes.
    ("8 colours", b"\x1b[31ma\x1b[42mb\x1b[39mc\x1b[49md"),
    ("16 colours", b"\x1b[91ma\x1b[104mb\x1b[0mc"),
    ("256 colours", b"\x1b[38;5;196ma\x1b[48;5;21mb\x1b[38;5;7mc"),
    ("bold underline reverse", b"\x1b[1ma\x1b[4mb\x1b[7mc\x1b[22md\x1b[24me\x1b[27mf"),
    ("colours survive scrolling and insert", b"\x1b[44m" + FILL + b"\x1b[m\r\n\n\n\n\x1b[1;3H\x1b[2@"),
    ("sc and rc keep the pen", b"\x1b[31m\x1b7\x1b[0m\x1b[2;2H\x1b8x"),
    # UTF-8.
    ("malformed UTF-8", b"a\x80b\xe2\x82c\xc0d\xf8e"),
    ("wide character at the margin", b"012345678\xe4\xb8\xadx"),
    ("combining mark", b"e\xcc\x81x"),
    # Delete and insert character cutting wide characters: a cut one is blanked whole.
    ("DCH from a right half to a right half", b"\xe4\xb8\xad" * 3 + b"\x1b[1;2H\x1b[2P"),
    ("DCH from a right half", b"\xe4\xb8\xad" * 3 + b"\x1b[1;2H\x1b[P"),
    ("ICH on a right half", b"\xe4\xb8\xad" * 3 + b"\x1b[1;2H\x1b[2@"),
    ("ICH on a right half, then DCH", b"\xe4\xb8\xad\b\x1b[@\x1b[P"),
    ("ICH keeps a wide character before the cursor", b"01234\xe4\xb8\xad\xe4\xb8\xad\x1b[1;10H\x1b[2@"),
    ("DCH joining two cut halves", b"\xe4\xb8\xad\xe4\xb8\xad\x1b[1;2Hb\x1b[1;3Hc\x1b[1;2H\x1b[2P"),
]


class FixedCases(unittest.TestCase):
    rows, cols = 4, 10

    @classmethod
    def setUpClass(cls):
        if not VT_DUMP:
            raise unittest.SkipTest("VT_DUMP_BIN is not set")
        cls.interp = Interpreter()

    @classmethod
    def tearDownClass(cls):
        cls.interp.close()

    def test_each_case_as_the_reference(self):
        for name, data in CASES:
            with self.subTest(case=name):
                ours = self.interp.screen(self.rows, self.cols, data)
                ref = reference_screen(self.rows, self.cols, data)
                self.assertEqual(differences(ours, ref), [], "%s: %r" % (name, data))


# -- random streams ----------------------------------------------------------------

TEXTS = [b"a", b"xyz", b" ", b"hello world", b"\xc3\xa9", b"\xe4\xb8\xad", b"e\xcc\x81",
         b"\xe2\x82\xac"]
JUNK = [b"\x80", b"\xe2\x82Z", b"\xc0", b"\xf8", b"\x1b[3z", b"\x1b[?2004h", b"\x1b[?2004l",
        b"\x1b[4l", b"\x1b(B", b"\x1b(0", b"\x1b)B", b"\x1b]0;title\x07", b"\x1b]2;t\x1b\\",
        b"\x07", b"\x1b=", b"\x1b>", b"\x1b[?1h", b"\x1b[?1l"]


def sgr(rng):
    parts = []
    for _ in range(rng.randint(0, 3)):
        kind = rng.randint(0, 9)
        if kind == 0:
            parts.append(b"0")
        elif kind <= 3:
            parts.append(b"%d" % rng.choice([1, 4, 7, 22, 24, 27, 39, 49]))
        elif kind <= 5:
            parts.append(b"%d" % rng.choice(list(range(30, 38)) + list(range(40, 48))))
        elif kind <= 7:
            parts.append(b"%d" % rng.choice(list(range(90, 98)) + list(range(100, 108))))
        else:
            parts.append(b"%d;5;%d" % (rng.choice([38, 48]), rng.randint(0, 255)))
    return b"\x1b[" + b";".join(parts) + b"m"


def token(rng, rows, cols, state):
    """One piece of a stream: text, a control, a declared sequence or junk."""
    kind = rng.randint(0, 29)
    n = rng.randint(0, 3)
    arg = b"%d" % n if n else b""
    if kind <= 7:
        return rng.choice(TEXTS) * rng.randint(1, cols)
    if kind == 8:
        return rng.choice([b"\r", b"\n", b"\b", b"\t", b"\r\n", b"\x07"])
    if kind == 9:
        return b"\x1b[%d;%dH" % (rng.randint(0, rows + 1), rng.randint(0, cols + 1))
    if kind == 10:
        return b"\x1b[" + arg + rng.choice([b"A", b"B", b"C", b"D"])
    if kind == 11:
        return b"\x1b[" + rng.choice([b"", b"0", b"1", b"2"]) + rng.choice([b"J", b"K"])
    if kind == 12:
        return b"\x1b[" + arg + rng.choice([b"@", b"P", b"L", b"M"])
    if kind == 13:
        top = rng.randint(0, rows)
        return b"\x1b[%d;%dr" % (top, rng.randint(0, rows + 1)) if rng.random() < 0.8 else b"\x1b[r"
    if kind == 14:
        return rng.choice([b"\x1bM", b"\n", b"\x1b7", b"\x1b8"])
    if kind <= 18:
        return sgr(rng)
    if kind == 19:
        return rng.choice([b"\x1b[?25l", b"\x1b[?25h"])
    if kind == 20:
        state["alt"] = not state["alt"]
        return b"\x1b[?1049h" if state["alt"] else b"\x1b[?1049l"
    if kind <= 23:
        return rng.choice(JUNK)
    if kind == 24:
        return b"\x1b[H\x1b[J"
    # Text up to the last column, then something that must keep the wrap.
    return b"x" * cols + rng.choice(JUNK[4:] + [sgr(rng)]) + rng.choice(TEXTS)


def random_stream(rng, rows, cols):
    state = {"alt": False}
    return b"".join(token(rng, rows, cols, state) for _ in range(rng.randint(1, 40)))


def run_random(seconds):
    seed = int(os.environ.get("MURMO_VT_SEED", "0")) or int(time.time())
    rng = random.Random(seed)
    interp = Interpreter()
    deadline = time.monotonic() + seconds
    count = 0
    try:
        while time.monotonic() < deadline:
            rows, cols = rng.randint(2, 8), rng.randint(3, 16)
            data = random_stream(rng, rows, cols)
            diff = differences(interp.screen(rows, cols, data), reference_screen(rows, cols, data))
            count += 1
            if diff:
                print("seed %d, stream %d (%d x %d): %r" % (seed, count, rows, cols, data))
                print("\n".join(diff))
                return 1
    finally:
        interp.close()
    print("%d random streams as the reference (seed %d)" % (count, seed))
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--random":
        if not VT_DUMP:
            print("VT_DUMP_BIN is not set")
            sys.exit(77)
        sys.exit(run_random(float(sys.argv[2])))
    unittest.main()
