"""Two terminals joined by a contender: murmo to murmo, talk to talk through
voctod, and the raw relay (socat: pty -> TCP -> pty). Each pair is A (where
the harness types) and B (whose terminal the harness watches).
"""

import os
import random
import select
import subprocess
import sys
import time

import ptyterm

RELAY_PORT = 7000
# Keystrokes: lower-case letters that terminal control strings of xterm and
# vt100 do not use (no b, d, h, l, m, r) and that are no line-drawing
# characters the programs draw (q, x).
KEYS = b"acefgijknopstuvwyz"


def end_marker(k):
    """The end marker of the k-th paste: upper-case letters (the text has
    none), different from every other marker at every position, so that a
    screen update never skips a letter that was already there."""
    return bytes(ord("A") + (k * 7 + i * 3) % 26 for i in range(16))


def text_lines(size, seed=1):
    """`size` bytes of lines of lower-case words, the same for every run."""
    words = ("alpha beta gamma delta echo foxtrot golf hotel india juliet kilo lima "
             "mike november oscar papa quebec romeo sierra tango uniform victor").split()
    rnd = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        line = " ".join(rnd.choice(words) for _ in range(rnd.randint(6, 11)))
        out += line.encode() + b"\n"
    return bytes(out[:size - 1]) + b"\n"


class Pair:
    name = "?"

    def __init__(self):
        self.a = self.b = None

    def terms(self):
        return [t for t in (self.a, self.b) if t]

    def close(self):
        for t in self.terms():
            t.close()

    def alive(self):
        return all(t.alive() and not t.eof for t in self.terms())

    def drain(self, seconds):
        """Reads both terminals for `seconds`."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                break
            ptyterm.pump(self.terms(), left)

    def keystroke(self, key, timeout=2.0):
        """Types one byte into A; seconds until B's terminal shows it, or
        None when it does not show within `timeout`."""
        a, b = self.a, self.b
        t0 = time.perf_counter()
        os.write(a.fd, key)
        deadline = t0 + timeout
        while True:
            left = deadline - time.perf_counter()
            if left <= 0:
                return None
            ready, _, _ = select.select([b.fd], [], [], left)
            if ready and key in b.read_now():
                return time.perf_counter() - t0

    def latency_round(self, count, rnd, pause=(0.01, 0.04)):
        """`count` keystrokes with short pauses; a line break (not timed)
        every 40 keys keeps the text on screen. Returns the times (None for
        a keystroke that never showed)."""
        times = []
        for i in range(count):
            self.drain(rnd.uniform(*pause))
            times.append(self.keystroke(KEYS[rnd.randrange(len(KEYS))].to_bytes(1, "big")))
            if i % 40 == 39:
                self.a.write_all(b"\r")
        self.drain(0.05)
        return times

    def paste(self, data, marker, timeout):
        """Pastes data and then the marker line into A until B's terminal
        shows the marker. Returns (seconds, bytes written to B's terminal),
        or None after `timeout` seconds."""
        a, b = self.a, self.b
        self.drain(0.1)
        payload = memoryview(data + marker + b"\n")
        start_count = b.count
        seen = bytearray()
        t0 = time.perf_counter()
        deadline = t0 + timeout
        next_look = t0
        while True:
            now = time.perf_counter()
            if now > deadline or a.eof or b.eof:
                if b.screen is not None:
                    sys.stderr.write("%s: B's screen at the time-out:\n%s\n" % (self.name, b.text()))
                return None
            wanted = [a.fd] if payload else []
            ready, writable, _ = select.select([a.fd, b.fd], wanted, [], min(0.5, deadline - now))
            if writable:
                try:
                    n = os.write(a.fd, payload[:4096])
                    payload = payload[n:]
                except BlockingIOError:
                    pass
            if a.fd in ready:
                a.read_now()
            if b.fd in ready:
                got = b.read_now()
                seen += got
                if marker in seen:
                    return time.perf_counter() - t0, b.count - start_count
                del seen[:-len(marker)]
            if b.screen is not None and now > next_look:
                # A program may draw the marker in pieces: look at its screen.
                next_look = now + 0.2
                if marker.decode() in b.text():
                    return time.perf_counter() - t0, b.count - start_count


class MurmoPair(Pair):
    """B's murmo calls a user nobody answers for and takes calls through its
    auto-invite port without asking; A's murmo calls root on B's host. Their
    stream is encrypted, or with `clear` kept clear (MURMO_CLEAR_STREAMS)."""
    name = "murmo"

    def __init__(self, net, host_a, host_b, murmo, home, rows=24, cols=80, clear=False):
        super().__init__()
        env = dict(os.environ, MURMO_HOME=home)
        if clear:
            self.name = "murmo-clear"
            env["MURMO_CLEAR_STREAMS"] = "1"
        self.b = ptyterm.PtyTerm(net[host_b].command([murmo, "ghost"]), rows, cols, env=env,
                                 screen=True)
        ptyterm.wait_until([self.b], lambda: "Ringing ghost..." in self.b.text(), 20,
                           "murmo on %s to wait" % host_b)
        time.sleep(0.3)   # its auto-invitation is left as the main loop starts
        self.a = ptyterm.PtyTerm(net[host_a].command([murmo, "root@" + host_b]), rows, cols,
                                 env=env, screen=True)
        # A title may carry the mark of a private stream after the name.
        ptyterm.wait_until(self.terms(), lambda: ("= root@%s " % host_b) in self.a.text()
                           and ("= root@%s " % host_a) in self.b.text(), 20,
                           "the murmo windows")
        ptyterm.settle(self.terms())
        for t in self.terms():
            t.screen = None   # bytes from here on


class TalkPair(Pair):
    """Two standard talk programs (root on each host) through the hosts'
    voctod."""
    name = "talk"

    def __init__(self, net, host_a, host_b, talk="talk", rows=24, cols=80):
        super().__init__()
        self.a = ptyterm.PtyTerm(net[host_a].command([talk, "root@" + host_b]), rows, cols,
                                 screen=True)
        ptyterm.wait_until([self.a], lambda: "Waiting for your party" in self.a.text()
                           or "Ringing" in self.a.text(), 20, "talk to ring")
        self.b = ptyterm.PtyTerm(net[host_b].command([talk, "root@" + host_a]), rows, cols,
                                 screen=True)
        ptyterm.wait_until(self.terms(), lambda: "Connection established" in self.a.text()
                           and "Connection established" in self.b.text(), 30,
                           "the talk connection")
        ptyterm.settle(self.terms())
        # B's screen is followed (talk draws little): see paste.
        self.a.screen = None


class RelayPair(Pair):
    """The floor: socat copies A's terminal to a TCP stream and the stream to
    B's terminal, both terminals raw, Nagle's algorithm off."""
    name = "relay"

    def __init__(self, net, host_a, host_b, socat="socat", rows=24, cols=80):
        super().__init__()
        self.b = ptyterm.PtyTerm(net[host_b].command(
            [socat, "TCP-LISTEN:%d,reuseaddr,nodelay" % RELAY_PORT, "STDIO,raw,echo=0"]),
            rows, cols)
        self.a = ptyterm.PtyTerm(net[host_a].command(
            [socat, "STDIO,raw,echo=0",
             "TCP:%s:%d,nodelay,retry=100,interval=0.05" % (host_b, RELAY_PORT)]), rows, cols)
        # Connected once a byte goes through.
        deadline = time.monotonic() + 20
        while self.keystroke(b"a", 0.5) is None:
            if time.monotonic() > deadline or not self.a.alive():
                raise TimeoutError("the relay does not connect")
        self.drain(0.1)


def start_daemons(net, hosts, voctod):
    procs = {}
    for h in hosts:
        # Calls on the console: the callees are not in this machine's login records.
        procs[h] = net[h].popen([voctod, "-c"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    return procs
