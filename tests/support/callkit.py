"""Calls between murmo programs on namespace hosts, for end-to-end tests.

    with callkit.Hosts(["hosta", "hostb"]) as net:
        net.voctod("hostb")                       # the host's talk daemon
        b = net.murmo("hostb", ["ghost"])         # murmo in a VT100 screen
        a = net.murmo("hosta", ["root@hostb"])
        b.wait_for("Talk to root@hosta?")
        b.send("y")
        callkit.wait_window(a, "root@hostb")

Every host runs its programs as root, so every user is "root" and the
address of a party is root@<host>. murmo gets a fresh MURMO_HOME (so no
start-up file is read unless a test writes one with ``murmorc``).
"""

import os
import pwd
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import netns
from vtscreen import VtScreen, title_pattern

MURMO = os.environ.get("MURMO_BIN", "")
VOCTOD = os.environ.get("VOCTOD_BIN", "")
USER = "root"

# The terminal's erase and kill keys in a fresh pty, and word erase.
ERASE = b"\x7f"
KILL = b"\x15"
WORD_ERASE = b"\x17"


def usable():
    """True when the tests can run: root, ip, and both programs built."""
    return (netns.have_root() and os.access(MURMO, os.X_OK)
            and os.access(VOCTOD, os.X_OK))


class Console:
    """Collects a process's standard output as it arrives."""

    def __init__(self, proc):
        self.proc = proc
        self.data = b""
        self.cond = threading.Condition()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
            except OSError:
                chunk = b""
            with self.cond:
                if not chunk:
                    self.cond.notify_all()
                    return
                self.data += chunk
                self.cond.notify_all()

    def wait_for(self, text, timeout=15):
        """Waits until text (bytes) has been written; returns all output."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while text not in self.data:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("%r not in console output %r" % (text, self.data))
                self.cond.wait(left)
            return self.data


class Hosts:
    """A namespace network whose hosts run voctod and murmo."""

    def __init__(self, names):
        self.net = netns.Network(names)
        self.homes = {}
        self.screens = []
        self.consoles = {}

    def __getitem__(self, name):
        return self.net[name]

    def add_host(self, name):
        return self.net.add_host(name)

    def voctod(self, host, debug=False, console=False, run=None):
        """Starts voctod on the host; returns its Console. With console=True
        every call is shown on its console only (-c); `run` is a folder that
        becomes the daemon's /run, so /run/utmp is the test's file."""
        argv = [VOCTOD] + (["-d"] if debug else []) + (["-c"] if console else [])
        if run:
            argv = ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /run && exec "$@"', run] + argv
        proc = self.net[host].popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        console = Console(proc)
        console.wait_for(b"started on port:518")
        self.consoles[host] = console
        return console

    def home(self, host):
        """The MURMO_HOME directory of murmo on this host."""
        if host not in self.homes:
            self.homes[host] = tempfile.mkdtemp(prefix="murmo-%s-" % host)
        return self.homes[host]

    def murmorc(self, host, text):
        path = os.path.join(self.home(host), "murmorc")
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o644)

    def murmo(self, host, args, rows=24, cols=80, user=None):
        """murmo on the host in a VT100 screen, as root or as the system
        account `user` (whose name is then murmo's user name)."""
        env = dict(os.environ)
        env["MURMO_HOME"] = self.home(host)
        argv = [MURMO] + list(args)
        if user and user != USER:
            pw = pwd.getpwnam(user)
            os.chmod(self.home(host), 0o755)
            argv = ["setpriv", "--reuid=%d" % pw.pw_uid, "--regid=%d" % pw.pw_gid,
                    "--clear-groups"] + argv
        vt = VtScreen(self.net[host].command(argv), rows=rows, cols=cols, env=env)
        self.screens.append(vt)
        return vt

    def program(self, host, argv, rows=24, cols=80):
        """Any program on the host in a VT100 screen."""
        vt = VtScreen(self.net[host].command(argv), rows=rows, cols=cols)
        self.screens.append(vt)
        return vt

    def close(self):
        for vt in self.screens:
            try:
                vt.close()
            except Exception:
                pass
        self.net.close()
        for console in self.consoles.values():
            console.proc.stdout.close()
        for d in self.homes.values():
            shutil.rmtree(d, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def title_rows(vt):
    """Row numbers of the window title rows on the screen."""
    pat = re.compile(r"^-*= .* =-*$")
    return [r for r, line in enumerate(vt.text_rows()) if pat.match(line)]


def window_text(vt, title):
    """The rows of the window under the title row of `title` (trailing blanks
    cut), or None when no such window shows."""
    rows = vt.text_rows()
    pat = title_pattern(title)
    starts = [r for r, line in enumerate(rows) if pat.match(line)]
    if not starts:
        return None
    start = starts[0]
    later = [r for r in title_rows(vt) if r > start]
    end = later[0] if later else len(rows) - 1   # the bottom row is not a window's
    return rows[start + 1:end]


def wait_window(vt, title, timeout=15):
    vt.wait_until(lambda v: window_text(v, title) is not None, timeout,
                  what="window %r" % title)


def wait_gone(vt, title, timeout=15):
    vt.wait_until(lambda v: window_text(v, title) is None, timeout,
                  what="window %r to close" % title)


def wait_text(vt, title, text, timeout=15):
    """Waits until the window of `title` shows text (str or regex)."""
    def seen(v):
        w = window_text(v, title)
        if w is None:
            return False
        joined = "\n".join(w)
        return bool(text.search(joined)) if hasattr(text, "search") else text in joined
    vt.wait_until(seen, timeout, what="%r in window %r" % (text, title))


def windows_titled(vt, title):
    """How many windows with this title show on the screen."""
    pat = title_pattern(title)
    return sum(1 for line in vt.text_rows() if pat.match(line))


def window_lines(vt, title):
    """The non-blank rows of the window of `title`."""
    return [line for line in (window_text(vt, title) or []) if line.strip()]


def wait_lines(vt, title, lines, timeout=15):
    """Waits until the non-blank rows of the window are exactly `lines`."""
    vt.wait_until(lambda v: window_lines(v, title) == list(lines), timeout,
                  what="window %r to read %r" % (title, lines))


def ever_written(vt, text):
    """True when the program has ever written text (str), even if the
    screen shows something else by now."""
    return text.encode() in bytes(vt.raw)


def wait_written(vt, text, timeout=15):
    vt.wait_until(lambda v: ever_written(v, text), timeout, what="%r written" % text)


# Peers of a conference answer calls and imports without a question, and
# ring their own callee ("ghost") again without asking either.
MESH_RC = "set auto-invite on\nset auto-import on\nset auto-rering on\n"


def add_user(vt, address):
    """Adds a party from the main menu."""
    vt.send(VtScreen.ESC)
    vt.send("a")
    vt.wait_for("Add Which User?")
    vt.send(address + "\r")


def conference(net, hosts, rows=30, from_menu=False, timeout=30, users=None):
    """murmo on hosts[0] calls every other host, all from the command line,
    or (from_menu) the first one from the command line and the others one
    at a time from the menu once the previous one has a window; the others
    wait with MESH_RC, so the whole mesh forms. Returns the screens, caller
    first, once every screen shows a window of every other party. With
    `users` (one per host) each host's murmo runs as that system account, so
    that every party has a name of its own."""
    users = users or [USER] * len(hosts)
    party = dict((h, "%s@%s" % (u, h)) for h, u in zip(hosts, users))
    others = []
    for h, u in zip(hosts[1:], users[1:]):
        console = net.voctod(h, debug=True, console=True)
        net.murmorc(h, MESH_RC)
        vt = net.murmo(h, ["ghost"], rows=rows, user=u)
        wait_written(vt, "Ringing ghost...")
        console.wait_for(b"r_user +AUTO")
        others.append(vt)
    net.voctod(hosts[0], console=True)
    callees = hosts[1:2] if from_menu else hosts[1:]
    a = net.murmo(hosts[0], [party[h] for h in callees], rows=rows, user=users[0])
    if from_menu:
        for prev, h in zip(hosts[1:], hosts[2:]):
            wait_window(a, party[prev], timeout=timeout)
            add_user(a, party[h])
    everyone = [a] + others
    for vt, me in zip(everyone, hosts):
        for h in hosts:
            if h != me:
                wait_window(vt, party[h], timeout=timeout)
    return everyone


class AlphaBetaTest(unittest.TestCase):
    """Two hosts, alpha and beta, each running voctod -c, for the whole
    class; murmo runs in a pseudo-terminal with no start-up file."""

    @classmethod
    def setUpClass(cls):
        cls.net = netns.Network(["alpha", "beta"])
        cls.alpha, cls.beta = cls.net["alpha"], cls.net["beta"]
        for host in (cls.alpha, cls.beta):
            host.popen([VOCTOD, "-c"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.home = tempfile.TemporaryDirectory()   # no start-up file
        time.sleep(0.3)

    @classmethod
    def tearDownClass(cls):
        cls.net.close()
        cls.home.cleanup()

    def murmo(self, host, args, rows=25, cols=80, term="vt100"):
        env = dict(os.environ, MURMO_HOME=self.home.name)
        vt = VtScreen(host.command([MURMO, *args]), rows=rows, cols=cols, env=env, term=term)
        self.addCleanup(vt.close)
        return vt
