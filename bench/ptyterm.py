"""Programs in pseudo-terminals, read and written without blocking.

A ``PtyTerm`` starts a program on the slave side of a fresh pty (its own
session, the pty as its controlling terminal) and keeps the master side. The
benchmark writes keystrokes or pasted text to the master and reads what the
program draws; every byte read is counted, the last ones are kept for
searching, and a pyte screen can follow the output where a figure needs to
see windows (set-up), not bytes.
"""

import fcntl
import os
import select
import signal
import struct
import subprocess
import termios
import time

TAIL = 1 << 16


def _make_controlling_tty():
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class PtyTerm:
    def __init__(self, argv, rows=24, cols=80, env=None, term="xterm", screen=False):
        env = dict(os.environ if env is None else env)
        env["TERM"] = term
        env.pop("LINES", None)
        env.pop("COLUMNS", None)
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        try:
            self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave,
                                         env=env, start_new_session=True,
                                         preexec_fn=_make_controlling_tty, close_fds=True)
        finally:
            os.close(slave)
        os.set_blocking(master, False)
        self.fd = master
        self.pid = self.proc.pid
        self.count = 0          # bytes the program has written so far
        self.tail = bytearray()
        self.eof = False
        self.screen = None
        if screen:
            import pyte
            self.screen = pyte.Screen(cols, rows)
            self._stream = pyte.ByteStream(self.screen)

    def take(self, data):
        self.count += len(data)
        self.tail += data
        if len(self.tail) > 2 * TAIL:
            del self.tail[:-TAIL]
        if self.screen is not None:
            self._stream.feed(bytes(data))

    def read_now(self):
        """Reads whatever is there; returns the bytes read."""
        got = bytearray()
        while not self.eof:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                break
            except OSError:   # EIO: the program has closed the terminal
                self.eof = True
                break
            if not data:
                self.eof = True
                break
            got += data
        if got:
            self.take(got)
        return got

    def write_all(self, data, timeout=10, others=()):
        """Writes data, reading the output of this program and of `others`
        meanwhile so that none of them blocks on a full terminal."""
        view = memoryview(data)
        deadline = time.monotonic() + timeout
        while view:
            try:
                n = os.write(self.fd, view)
                view = view[n:]
                continue
            except BlockingIOError:
                pass
            if time.monotonic() > deadline:
                raise TimeoutError("terminal input stays full")
            readers = [self] + [t for t in others if not t.eof]
            ready, _, _ = select.select([t.fd for t in readers], [self.fd], [], 0.05)
            for t in readers:
                if t.fd in ready:
                    t.read_now()

    def text(self):
        """The screen as text (needs screen=True)."""
        return "\n".join(self.screen.display)

    def alive(self):
        return self.proc.poll() is None

    def close(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.close(self.fd)
        except OSError:
            pass


def pump(terms, timeout):
    """Waits at most `timeout` seconds for output of any of `terms` and reads
    everything that is there. Returns True when something came."""
    fds = [t.fd for t in terms if not t.eof]
    if not fds:
        return False
    ready, _, _ = select.select(fds, [], [], timeout)
    got = False
    for t in terms:
        if t.fd in ready and t.read_now():
            got = True
    return got


def wait_until(terms, predicate, timeout, what):
    """Reads the terminals until predicate() holds; TimeoutError after
    `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not predicate():
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("timed out waiting for " + what)
        pump(terms, min(left, 0.05))


def settle(terms, quiet=0.2, timeout=5):
    """Reads until every terminal has been silent for `quiet` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and pump(terms, quiet):
        pass
