"""Collects a child process's standard output as it arrives.

    daemon = host.popen([voctod], stdout=subprocess.PIPE)
    console = ConsoleReader(daemon)
    console.wait_for(b"started on port:518\\n")   # everything so far, or ConsoleTimeout
    ...
    console.close()   # once the process is gone: the reader has seen the end

Reading never stops, so the process never blocks on a full pipe. With
`keep` only about the last `keep` bytes are kept, for a process that writes
without end (a daemon with debug output under load).
"""

import os
import threading
import time


class ConsoleTimeout(AssertionError, TimeoutError):
    """The text did not come: a failed check in a test, a time-out to a
    caller that waits for it."""


class ConsoleReader:
    """Collects a process's standard output as it arrives."""

    def __init__(self, proc, keep=None):
        self.proc = proc
        self.keep = keep
        self._data = bytearray()
        self.ended = False
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    @property
    def data(self):
        """Everything read so far (the last part of it, with `keep`)."""
        with self.cond:
            return bytes(self._data)

    def _run(self):
        fd = self.proc.stdout.fileno()
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            with self.cond:
                if chunk:
                    self._data += chunk
                    if self.keep and len(self._data) > 2 * self.keep:
                        del self._data[:-self.keep]
                else:
                    self.ended = True
                    self.proc.stdout.close()
                self.cond.notify_all()
            if not chunk:
                return

    def wait_for(self, text, timeout=15):
        """Waits until text (bytes) has been written; returns all output.
        ConsoleTimeout after `timeout` seconds or once the output has ended
        without it."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while text not in self._data:
                left = deadline - time.monotonic()
                if left <= 0 or self.ended:
                    raise ConsoleTimeout("%r not in console output %r"
                                         % (text, bytes(self._data[-4096:])))
                self.cond.wait(left)
            return bytes(self._data)

    def close(self, timeout=5):
        """Waits (a while) for the reader to see the end of the output, once
        the process is gone."""
        self.thread.join(timeout)
