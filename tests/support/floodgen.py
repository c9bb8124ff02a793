"""Load on a talk daemon, for end-to-end tests and measurements.

``flood`` sends many distinct LEAVE_INVITE requests from one socket, keeping
a window of them in flight (the daemon answers each to the socket, so the
sender neither overruns the daemon's receive buffer nor waits for every
answer), at most `rate` a second when a rate is given.

``Prober`` asks the daemon a LOOK_UP that matches nothing, again and again
from a thread, and keeps the round-trip time of every answer.

Run as a program (from the host's own address)::

    floodgen.py flood DAEMON_ADDR COUNT [RATE [FROM_ADDR]]   # prints "sent N answered N seconds S"
    floodgen.py probe DAEMON_ADDR                # until its standard input ends;
                                                 # prints Prober.summary()

so that the measurements are not held up by the test's own threads.
"""

import select
import socket
import struct
import sys
import threading
import time

import talkmsg


def flood_request(i, ctl_addr):
    """The i-th request of a flood: every one names another callee."""
    return talkmsg.request(talkmsg.LEAVE_INVITE, "flood", "u%d" % i, pid=i + 1,
                           addr=(ctl_addr[0], 1), ctl_addr=ctl_addr)


def flood(sock, daemon, count, window=64, rate=0, first=0, time_limit=120.0,
          make=flood_request):
    """Sends requests first..first+count-1 (make(i, ctl_addr), by default
    LEAVE_INVITEs) to the daemon; returns (sent, answered, seconds).
    Answers that do not come within 0.2 s are taken as lost; the flood
    stops after time_limit seconds."""
    ctl = sock.getsockname()
    reqs = [make(first + i, ctl) for i in range(count)]
    sock.setblocking(False)
    sent = answered = inflight = 0
    start = time.monotonic()
    while sent < count and time.monotonic() - start < time_limit:
        if rate:
            ahead = sent / rate - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(min(ahead, 0.05))
        while inflight < window and sent < count:
            try:
                sock.sendto(reqs[sent], daemon)
            except BlockingIOError:
                break
            sent += 1
            inflight += 1
        ready, _, _ = select.select([sock], [], [], 0.2)
        if not ready:
            inflight = 0
            continue
        while True:
            try:
                sock.recv(64)
            except BlockingIOError:
                break
            answered += 1
            inflight = max(0, inflight - 1)
    deadline = time.monotonic() + 0.5
    while inflight > 0 and time.monotonic() < deadline:
        ready, _, _ = select.select([sock], [], [], 0.1)
        if ready:
            try:
                sock.recv(64)
                answered += 1
                inflight -= 1
            except BlockingIOError:
                pass
    return sent, answered, time.monotonic() - start


class Prober:
    """LOOK_UPs that match nothing, one after another with a short pause,
    from a thread; `times` holds each round trip in seconds, `lost` counts
    those not answered within `timeout`."""

    def __init__(self, sock, daemon, pause=0.005, timeout=2.0):
        self.sock, self.daemon = sock, daemon
        self.pause, self.timeout = pause, timeout
        self.times = []
        self.lost = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        ctl = sock.getsockname()
        self._req = talkmsg.request(talkmsg.LOOK_UP, "nobody", "prober", ctl_addr=ctl)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join()

    def _run(self):
        self.sock.settimeout(self.timeout)
        while not self._stop.is_set():
            t0 = time.perf_counter()
            self.sock.sendto(self._req, self.daemon)
            try:
                self.sock.recv(64)
                self.times.append(time.perf_counter() - t0)
            except socket.timeout:
                self.lost += 1
            self._stop.wait(self.pause)

    def summary(self):
        """'n N p50 X ms p99 Y ms max Z ms lost L'."""
        t = sorted(self.times)
        if not t:
            return "n 0 lost %d" % self.lost
        pick = lambda q: t[min(len(t) - 1, int(q * len(t)))] * 1000
        return "n %d p50 %.3f ms p99 %.3f ms max %.3f ms lost %d" % (
            len(t), pick(0.5), pick(0.99), t[-1] * 1000, self.lost)


def own_address(daemon):
    """The local address that reaches the daemon."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.connect(daemon)
    host = sock.getsockname()[0]
    sock.close()
    return host


def main(argv):
    mode, daemon = argv[1], (argv[2], 518)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if mode == "flood":
        count = int(argv[3])
        rate = int(argv[4]) if len(argv) > 4 else 0
        sock.bind((argv[5] if len(argv) > 5 else own_address(daemon), 0))
        sent, answered, seconds = flood(sock, daemon, count, rate=rate)
        print("sent %d answered %d seconds %.2f" % (sent, answered, seconds), flush=True)
    else:
        sock.bind((own_address(daemon), 0))
        prober = Prober(sock, daemon).start()
        sys.stdin.read()
        prober.stop()
        print(prober.summary(), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
