"""Collects a child process's standard output as it arrives.

    daemon = host.popen([voctod], stdout=subprocess.PIPE)
    console = ConsoleReader(daemon)
    console.wait_for(b"started on port:518\\n")   # everything so far, or AssertionError
"""

import os
import threading
import time


class ConsoleReader:
    """Collects a process's standard output as it arrives."""

    def __init__(self, proc):
        self.proc = proc
        self.data = b""
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            with self.cond:
                if not chunk:
                    self.proc.stdout.close()
                    self.cond.notify_all()
                    return
                self.data += chunk
                self.cond.notify_all()

    def wait_for(self, text, timeout=10):
        """Waits until text has been written; returns everything so far."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while text not in self.data:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("%r not in console output %r" % (text, self.data))
                self.cond.wait(left)
            return self.data
