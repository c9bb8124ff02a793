"""A program in a pseudo-terminal, seen through a VT100 screen model.

``VtScreen`` starts a command in a pty of a known size (pexpect) and feeds
everything the program writes into a ``pyte`` screen, so a test can look at
the screen as a user would see it::

    from vtscreen import VtScreen

    with VtScreen(["murmo", "b@beta"], rows=25, cols=80) as vt:
        vt.wait_for("Ringing b...")
        print(vt.row(0))
        vt.send(VtScreen.ESC)
        vt.resize(30, 100)            # the pty's size and SIGWINCH
        vt.send_each("abc")           # one write per character
        vt.send(VtScreen.CTRL_C)
        status = vt.wait_exit()

On a test host of ``netns`` run it through the host's command line:
``VtScreen(host.command([murmo_bin, "b@beta"]))`` (every wrapper in that
command line execs, so the program is the pty's session leader and gets
SIGWINCH and the exit status comes through unchanged).

``vt100_rows(data, rows, cols)`` is the same model for bytes kept
elsewhere (a log of what a program wrote).

TERM is "vt100" by default: pyte models it fully, and its terminfo entry
has no alternate screen, so what the program leaves behind at exit stays
visible.
"""

import os
import re
import termios
import time

import preflight

preflight.require(modules=["pexpect", "pyte"])

import pexpect  # noqa: E402
import pyte  # noqa: E402


class VtScreen:
    ESC = b"\x1b"
    CTRL_C = b"\x03"
    CTRL_L = b"\x0c"
    ENTER = b"\r"

    def __init__(self, argv, rows=24, cols=80, env=None, term="vt100", cwd=None):
        if env is None:
            env = dict(os.environ)
        else:
            env = dict(env)
        env["TERM"] = term
        # curses would take these over the pty's own size.
        env.pop("LINES", None)
        env.pop("COLUMNS", None)
        self.rows, self.cols = rows, cols
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = bytearray()   # everything the program wrote
        self.child = pexpect.spawn(argv[0], list(argv[1:]), env=env, cwd=cwd,
                                   dimensions=(rows, cols), timeout=10)
        self._eof = False

    # -- output ---------------------------------------------------------

    def pump(self, timeout=0.05):
        """Feeds what the program has written into the screen; waits at most
        `timeout` seconds for the first byte. Returns True if output came."""
        got = False
        while not self._eof:
            try:
                data = self.child.read_nonblocking(65536, timeout)
            except pexpect.TIMEOUT:
                break
            except pexpect.EOF:
                self._eof = True
                break
            if not data:
                break
            got = True
            self.raw += data
            self.stream.feed(data)
            timeout = 0.02
        return got

    def wait_until(self, predicate, timeout=10, what="condition"):
        """Pumps output until predicate(self) is true; AssertionError with a
        dump of the screen after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            self.pump(0.05)
            if predicate(self):
                return
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s\n%s" % (what, self.dump()))
            if self._eof:
                # Nothing more will come; one last look.
                if predicate(self):
                    return
                raise AssertionError("program ended while waiting for %s\n%s"
                                     % (what, self.dump()))

    def wait_for(self, text, timeout=10, row=None):
        """Waits until text (a str, or a compiled regex) shows on the screen,
        on `row` if given; returns the row it is on."""
        found = []

        def seen(vt):
            rows = [row] if row is not None else range(len(vt.screen.display))
            for r in rows:
                line = vt.row(r)
                hit = text.search(line) if hasattr(text, "search") else text in line
                if hit:
                    found.append(r)
                    return True
            return False

        self.wait_until(seen, timeout, what=repr(text))
        return found[0]

    def settle(self, quiet=0.3, timeout=10):
        """Pumps until the program has been silent for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.pump(quiet):
                return

    # -- the screen -----------------------------------------------------

    def row(self, r):
        """Row r of the screen as text, trailing blanks kept."""
        return self.screen.display[r]

    def text_rows(self):
        """Every row, trailing blanks cut."""
        return _text_rows(self.screen)

    def find(self, text):
        """(row, column) of the first place text shows, or None."""
        for r, line in enumerate(self.screen.display):
            c = line.find(text)
            if c >= 0:
                return r, c
        return None

    @property
    def cursor(self):
        return self.screen.cursor.y, self.screen.cursor.x

    def dump(self):
        width = self.screen.columns
        lines = ["+" + "-" * width + "+"]
        lines += ["|%s| %d" % (line, r) for r, line in enumerate(self.screen.display)]
        lines.append("+" + "-" * width + "+ cursor %r" % (self.cursor,))
        return "\n".join(lines)

    # -- input ----------------------------------------------------------

    def send(self, data):
        """Types data (bytes or str)."""
        if isinstance(data, str):
            data = data.encode()
        self.child.send(data)

    def send_each(self, text):
        """Types text one character per write, for a program that reads its
        keyboard a character at a time."""
        for ch in text:
            self.send(ch)

    def resize(self, rows, cols):
        """Gives the pty a new size (the program gets SIGWINCH)."""
        self.pump(0)
        self.rows, self.cols = rows, cols
        self.screen.resize(rows, cols)
        self.child.setwinsize(rows, cols)

    def tty_modes(self):
        """termios attributes of the pty (as tcgetattr lists them)."""
        return termios.tcgetattr(self.child.child_fd)

    # -- the end --------------------------------------------------------

    def wait_exit(self, timeout=10):
        """Waits for the program to end; returns its exit status, or
        -signal if a signal ended it."""
        deadline = time.monotonic() + timeout
        while self.child.isalive():
            self.pump(0.05)
            if time.monotonic() > deadline:
                raise AssertionError("program did not end\n" + self.dump())
        self.pump(0)
        if self.child.signalstatus is not None:
            return -self.child.signalstatus
        return self.child.exitstatus

    def close(self):
        if self.child.isalive():
            self.child.terminate(force=True)
        self.child.close(force=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def _text_rows(screen):
    return [line.rstrip() for line in screen.display]


def vt100_rows(data, rows, cols):
    """The rows (trailing blanks cut) a VT100 of rows x cols shows once it
    has been sent data (bytes) from its start."""
    screen = pyte.Screen(cols, rows)
    pyte.ByteStream(screen).feed(data)
    return _text_rows(screen)


def title_pattern(title):
    """Regex of a title row: dashes, "= title =", dashes; the title may
    carry the mark of a private stream."""
    return re.compile(r"^-*= %s(?: \[private\])? =-*$" % re.escape(title))
