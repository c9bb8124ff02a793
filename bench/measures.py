"""The figures that are not about a pair of terminals: the daemon's request
rate, set-up time, an idle client, memory, and instructions per text byte.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import ptyterm
from console_reader import ConsoleReader   # tests/support


def start_voctod(host, voctod, debug=False, run=None):
    """voctod -c ("ghost" callees are accepted), or, with `run`, a folder
    that becomes its /run (its login records are run/utmp), voctod ringing
    the users logged in there."""
    argv = [voctod] + ([] if run else ["-c"]) + (["-d"] if debug else [])
    if run:
        argv = ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /run && exec "$@"', run] + argv
    proc = host.popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    console = ConsoleReader(proc, keep=1 << 19)   # read on, so it never blocks
    console.wait_for(b"started on port:518")
    return proc, console


def proc_status(pid):
    """Fields of /proc/PID/status (kB figures as ints)."""
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            value = value.split()
            if value and value[0].isdigit():
                out[key] = int(value[0])
    return out


def cpu_ns(pid):
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0])


# -- daemon throughput ---------------------------------------------------

def run_load(host, load_bin, mode, arg):
    """bench_load on `host` against the server on that host's address."""
    r = host.run([load_bin, host.addr, "518", mode, str(arg)], capture_output=True, text=True,
                 timeout=120)
    words = r.stdout.split()
    fields = dict(zip(words[::2], words[1::2]))
    if r.returncode != 0 and mode == "run":
        raise RuntimeError("bench_load failed: %s %s" % (r.stdout, r.stderr))
    return fields


# -- set-up --------------------------------------------------------------

def title_shown(term, title):
    """The window of `title` shows (private or not)."""
    return re.search(r"-= %s(?: \[private\])? =-" % re.escape(title), term.text()) is not None


def set_up_once(net, host_a, host_b, murmo, home, console_b):
    """Seconds from starting A's murmo until both windows are open, on the
    auto-invite path (B waits for a user nobody answers for, with auto-invite
    on)."""
    env = dict(os.environ, MURMO_HOME=home)
    b = ptyterm.PtyTerm(net[host_b].command([murmo, "ghost"]), env=env, screen=True)
    a = None
    try:
        ptyterm.wait_until([b], lambda: "Ringing ghost..." in b.text(), 20, "murmo B")
        console_b.wait_for(b"r_user +AUTO")
        ptyterm.settle([b], 0.1)
        t0 = time.perf_counter()
        a = ptyterm.PtyTerm(net[host_a].command([murmo, "root@" + host_b]), env=env,
                            screen=True)
        ptyterm.wait_until([a, b], lambda: title_shown(a, "root@" + host_b)
                           and title_shown(b, "root@" + host_a), 20, "both windows")
        took = time.perf_counter() - t0
        for t in (a, b):
            os.write(t.fd, b"\x03")
        ptyterm.wait_until([a, b], lambda: not a.alive() and not b.alive(), 10, "both to end")
        return took
    finally:
        for t in (a, b):
            if t:
                t.close()


def no_daemon_once(net, host_a, host_d, murmo, home):
    """Seconds from starting A's murmo, calling a user on a host without a
    talk daemon, until it says so."""
    env = dict(os.environ, MURMO_HOME=home)
    t0 = time.perf_counter()
    a = ptyterm.PtyTerm(net[host_a].command([murmo, "root@" + host_d]), env=env, screen=True)
    try:
        ptyterm.wait_until([a], lambda: "No talk daemon on " + host_d in a.text(), 30,
                           "the verdict")
        return time.perf_counter() - t0
    finally:
        a.close()


# -- idle ----------------------------------------------------------------

class IdleWatch:
    """An idle murmo, waiting for a callee who never answers: its main-loop
    wake-ups (select calls, counted by perf), the times it slept and woke
    (voluntary context switches) and its CPU time."""

    def __init__(self, net, host, murmo, home):
        env = dict(os.environ, MURMO_HOME=home)
        self.term = ptyterm.PtyTerm(net[host].command([murmo, "ghost"]), env=env, screen=True)
        ptyterm.wait_until([self.term], lambda: "Ringing ghost..." in self.term.text(), 20,
                           "the idle murmo")
        time.sleep(1.0)
        self.term.read_now()
        self.term.screen = None
        self.pid = self.term.pid
        self.count_file = tempfile.NamedTemporaryFile(prefix="bench-idle-", suffix=".perf",
                                                      delete=False).name
        self.perf = None
        if shutil.which("perf"):
            # Counting tracepoints does not stop the process (strace would,
            # and would show up in its CPU time).
            self.perf = subprocess.Popen(
                ["perf", "stat", "-x,", "-o", self.count_file, "-p", str(self.pid),
                 "-e", "syscalls:sys_enter_select,syscalls:sys_enter_pselect6"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        # The floor: a bare loop that waits in select() as long as murmo's
        # main loop does (16 s); a wake-up alone costs CPU time on some
        # machines.
        self.floor = subprocess.Popen(
            [sys.executable, "-c", "import select\nwhile True: select.select([], [], [], 16)"])
        time.sleep(0.3)
        self.floor_cpu0 = cpu_ns(self.floor.pid)
        self.t0 = time.monotonic()
        self.cpu0 = cpu_ns(self.pid)
        self.switches0 = proc_status(self.pid)["voluntary_ctxt_switches"]

    def elapsed(self):
        return time.monotonic() - self.t0

    def finish(self):
        """Returns a dict of per-minute figures."""
        self.term.read_now()
        seconds = self.elapsed()
        cpu = cpu_ns(self.pid) - self.cpu0
        switches = proc_status(self.pid)["voluntary_ctxt_switches"] - self.switches0
        floor_cpu = cpu_ns(self.floor.pid) - self.floor_cpu0
        self.floor.kill()
        self.floor.wait()
        wakeups = None
        if self.perf:
            self.perf.send_signal(signal.SIGINT)
            self.perf.wait(timeout=10)
            with open(self.count_file) as f:
                counts = [line.split(",")[0] for line in f if "sys_enter" in line]
            if counts and all(c.isdigit() or c == "<not counted>" for c in counts):
                # Each wait of the main loop is one select call.
                wakeups = sum(int(c) for c in counts if c.isdigit())
        os.unlink(self.count_file)
        self.term.close()
        per_minute = 60.0 / seconds
        return {
            "seconds": seconds,
            "wakeups_per_min": None if wakeups is None else wakeups * per_minute,
            "switches_per_min": switches * per_minute,
            "cpu_ms_per_min": cpu / 1e6 * per_minute,
            "floor_cpu_ms_per_min": floor_cpu / 1e6 * per_minute,
        }


# -- memory --------------------------------------------------------------

def answer_imports(peers, seconds):
    """Says no to every "Import ...?" question the peers ask for `seconds`:
    the caller alone talks to each of them."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ptyterm.pump(peers, 0.1)
        for t in peers:
            if "Import root@" in t.text():
                t.write_all(b"n")


def conference(net, hosts, murmo, home_a, home_peers, rows=50):
    """murmo on hosts[0] calls murmo on hosts[1], then adds the others one
    at a time from its menu; every peer waits with auto-invite and
    auto-rering on and refuses to import the others, so the caller has a
    window for each and each peer one for the caller. Returns (A, [peers])."""
    env_p = dict(os.environ, MURMO_HOME=home_peers)
    peers = []
    for h in hosts[1:]:
        t = ptyterm.PtyTerm(net[h].command([murmo, "ghost"]), rows=rows, env=env_p, screen=True)
        peers.append(t)
    for t in peers:
        ptyterm.wait_until(peers, lambda t=t: "Ringing ghost..." in t.text(), 20,
                           "a waiting peer")
    time.sleep(0.3)
    env_a = dict(os.environ, MURMO_HOME=home_a)
    a = ptyterm.PtyTerm(net[hosts[0]].command([murmo, "root@" + hosts[1]]), rows=rows,
                        env=env_a, screen=True)
    everyone = [a] + peers
    try:
        for i, h in enumerate(hosts[1:]):
            if i:
                # Joins one at a time: Escape, "a", the address.
                a.write_all(b"\x1b")
                a.write_all(b"a")
                ptyterm.wait_until(everyone, lambda: "Add Which User?" in a.text(), 20,
                                   "the add-user question")
                a.write_all(b"root@%s\r" % h.encode())
            ptyterm.wait_until(everyone, lambda h=h: title_shown(a, "root@" + h), 60,
                               "the window of %s" % h)
            answer_imports(peers, 1.0)
    except TimeoutError as e:
        screen = a.text()
        for t in everyone:
            t.close()
        raise TimeoutError("%s; the caller's screen:\n%s" % (e, screen)) from None
    ptyterm.settle(everyone, 0.5, timeout=30)
    for t in everyone:
        t.screen = None
    return a, peers


# -- instructions per text byte -------------------------------------------

def callgrind_per_byte(feed_bin, text, burst=1):
    """Instructions inside show_input and update_term per text byte, counted by callgrind,
    and terminal bytes drawn per text byte; the screen is updated after
    every read of 4096 bytes (READ_BUF_SIZE), or once per `burst` reads."""
    with tempfile.TemporaryDirectory(prefix="bench-cg-") as d:
        path = os.path.join(d, "text")
        with open(path, "wb") as f:
            f.write(text)
        out = os.path.join(d, "callgrind.out")
        r = subprocess.run(["valgrind", "--tool=callgrind", "--toggle-collect=show_input*",
                            "--toggle-collect=update_term*",
                            "--callgrind-out-file=" + out, feed_bin, path, str(burst)],
                           capture_output=True, text=True, timeout=600)
        if r.returncode != 0:
            raise RuntimeError("callgrind failed: " + r.stderr[-500:])
        total = None
        with open(out) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    total = int(line.split()[1])
        m = re.search(r"text (\d+) drawn (\d+)", r.stderr)
        drawn = int(m.group(2)) / int(m.group(1)) if m else None
        return total / len(text), drawn
