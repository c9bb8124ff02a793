"""Calls between murmo programs on namespace hosts, for end-to-end tests.

    with callkit.Hosts(["hosta", "hostb"]) as net:
        net.voctod("hostb")                       # the host's talk daemon
        b = net.murmo("hostb", ["ghost"])         # murmo in a VT100 screen
        a = net.murmo("hosta", ["root@hostb"])
        b.wait_for("Talk to root@hosta?")
        b.send("y")
        callkit.wait_window(a, "root@hostb")

The set-ups tests share: ``auto_call`` / ``AutoCallTest`` (A on hosta
talking to B on hostb, who took the call through its auto-invite port),
``three_party`` (A, B and C in one conference), ``conference`` (a mesh of
any size), ``AlphaBetaTest`` (two hosts with voctod -c, murmo started by the
test) and ``VoctodTest`` (voctod -c on alpha, talk requests from the tests).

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
import unittest
from unittest import mock

import netns
import talkmsg
from console_reader import ConsoleReader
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


def start_voctod(host, args=(), prefix=(), **popen_kw):
    """voctod with `args` on a netns host (run under `prefix`, a command
    that execs it), its standard output read by a ConsoleReader. Returns
    (process, console) once it listens."""
    popen_kw.setdefault("stdout", subprocess.PIPE)
    proc = host.popen([*prefix, VOCTOD, *args], **popen_kw)
    console = ConsoleReader(proc)
    console.wait_for(b"started on port:518\n")
    return proc, console


class Hosts:
    """A namespace network whose hosts run voctod and murmo."""

    term = "vt100"   # what murmo's terminal (a pyte screen) says it is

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
        """Starts voctod on the host; returns its ConsoleReader. With console=True
        every call is shown on its console only (-c); `run` is a folder that
        becomes the daemon's /run, so /run/utmp is the test's file."""
        args = (["-d"] if debug else []) + (["-c"] if console else [])
        prefix = []
        if run:
            os.chmod(run, 0o755)   # the daemon reads it after it gave up root
            prefix = ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /run && exec "$@"', run]
        _, reader = start_voctod(self.net[host], args, prefix, stderr=subprocess.STDOUT)
        self.consoles[host] = reader
        return reader

    def home(self, host, user=None):
        """The MURMO_HOME directory of murmo on this host. A system account
        `user` gets a folder of its own, where it keeps its keys, whose
        murmorc is the host's."""
        if host not in self.homes:
            self.homes[host] = self.net.mkdtemp("murmo-%s-" % host)
        if not user or user == USER:
            return self.homes[host]
        if (host, user) not in self.homes:
            own = self.net.mkdtemp("murmo-%s-%s-" % (host, user))
            os.symlink(os.path.join(self.homes[host], "murmorc"), os.path.join(own, "murmorc"))
            pw = pwd.getpwnam(user)
            os.chown(own, pw.pw_uid, pw.pw_gid)
            os.chmod(own, 0o700)
            self.homes[(host, user)] = own
        return self.homes[(host, user)]

    def murmorc(self, host, text):
        path = os.path.join(self.home(host), "murmorc")
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o644)

    def murmo(self, host, args, rows=24, cols=80, user=None):
        """murmo on the host in a VT100 screen, as root or as the system
        account `user` (whose name is then murmo's user name)."""
        env = dict(os.environ)
        env["MURMO_HOME"] = self.home(host, user)
        argv = [MURMO] + list(args)
        if user and user != USER:
            pw = pwd.getpwnam(user)
            argv = ["setpriv", "--reuid=%d" % pw.pw_uid, "--regid=%d" % pw.pw_gid,
                    "--clear-groups"] + argv
        vt = VtScreen(self.net[host].command(argv), rows=rows, cols=cols, env=env,
                      term=self.term)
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
            console.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


RESPOND = re.compile(rb"vocto: respond with:  (\S+) (\S+@\S+)")


def respond_command(block, caller):
    """The command that an announcement block tells the callee to run for
    `caller` (user@host), or None when the block names another caller."""
    m = RESPOND.search(block)
    return m.group(1).decode() if m and m.group(2) == caller.encode() else None


def runnable(command, path="/usr/local/bin:/usr/bin:/bin"):
    """True when a shell with `path` would find and run `command`."""
    return shutil.which(command, path=path) is not None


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


def setenv(test, **values):
    """Sets environment variables, which every program the test starts
    inherits, until the test ends."""
    patcher = mock.patch.dict(os.environ, values)
    patcher.start()
    test.addCleanup(patcher.stop)


def ring_ghost(net, host, rows=24, cols=80, rc=None, user=None):
    """voctod -d -c on the host, and murmo there (with start-up file `rc`)
    calling "ghost", whom nobody answers: it stays up with its
    auto-invitation at the daemon, so a call to it reaches it through its
    auto-invite port. Returns its screen once the auto-invitation is in."""
    console = net.voctod(host, debug=True, console=True)
    if rc is not None:
        net.murmorc(host, rc)
    vt = net.murmo(host, ["ghost"], rows=rows, cols=cols, user=user)
    wait_written(vt, "Ringing ghost...")
    console.wait_for(b"r_user +AUTO")
    return vt


def answered_call(net, b, a_args=("root@hostb",), a_size=(24, 80)):
    """murmo on hosta with `a_args` (calling root@hostb), and B there (its
    screen `b`, ringing "ghost") says yes. Returns A's screen once each shows
    the other's window."""
    a = net.murmo("hosta", list(a_args), *a_size)
    b.wait_for("Talk to root@hosta?", timeout=20)
    b.send("y")
    wait_window(a, "root@hostb")
    wait_window(b, "root@hosta")
    return a


def auto_call(test, a_args=("root@hostb",), a_size=(24, 80), b_size=(24, 80)):
    """Hosts hosta and hostb for the test: B's murmo rings "ghost"
    (ring_ghost), A's murmo runs with `a_args` and B takes its call
    (answered_call). Returns (net, a, b)."""
    net = Hosts(["hosta", "hostb"])
    test.addCleanup(net.close)
    net.voctod("hosta", console=True)
    b = ring_ghost(net, "hostb", *b_size)
    a = answered_call(net, b, a_args, a_size)
    return net, a, b


def three_party(test, rows=30):
    """Hosts hosta, hostb and hostc for the test: B and C ring "ghost"
    (ring_ghost); A calls B, who says yes, then adds C from the main menu;
    C says yes, and B yes to importing C. Returns (net, a, b, c) once every
    screen shows a window of each other party."""
    net = Hosts(["hosta", "hostb", "hostc"])
    test.addCleanup(net.close)
    net.voctod("hosta", console=True)
    b = ring_ghost(net, "hostb", rows=rows)
    c = ring_ghost(net, "hostc", rows=rows)
    a = answered_call(net, b, a_size=(rows, 80))
    add_user(a, "root@hostc")
    c.wait_for("Talk to root@hosta?")
    c.send("y")
    b.wait_for("Import root@hostc?")
    b.send("y")
    for vt, title in ((a, "root@hostc"), (b, "root@hostc"), (c, "root@hosta"),
                      (c, "root@hostb")):
        wait_window(vt, title)
    return net, a, b, c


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
        others.append(ring_ghost(net, h, rows=rows, rc=MESH_RC, user=u))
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
        cls.consoles = [start_voctod(host, ["-c"], stderr=subprocess.STDOUT)[1]
                        for host in (cls.alpha, cls.beta)]
        cls.home = tempfile.TemporaryDirectory()   # no start-up file

    @classmethod
    def tearDownClass(cls):
        cls.net.close()
        for console in cls.consoles:
            console.close()
        cls.home.cleanup()

    def murmo(self, host, args, rows=25, cols=80, term="vt100"):
        env = dict(os.environ, MURMO_HOME=self.home.name)
        vt = VtScreen(host.command([MURMO, *args]), rows=rows, cols=cols, env=env, term=term)
        self.addCleanup(vt.close)
        return vt


class AutoCallTest(unittest.TestCase):
    """Each test starts with A (murmo on hosta) talking to B (murmo on
    hostb), who took A's call through its auto-invite port (auto_call):
    self.net, self.a, self.b. A subclass may set A's arguments and the
    screens' sizes (rows, columns)."""

    A_ARGS = ("root@hostb",)
    A_SIZE = (24, 80)
    B_SIZE = (24, 80)

    def setUp(self):
        self.net, self.a, self.b = auto_call(self, self.A_ARGS, self.A_SIZE, self.B_SIZE)


# The title of A's window while sh runs in it under -s.
SHELL_NOTICE = "Keys now go to sh; the conversation goes on until it exits"


def wait_shell(vt):
    """Waits for the -s notice in the title row of the local window."""
    vt.wait_until(lambda v: window_text(v, SHELL_NOTICE) is not None, 15,
                  what="the -s notice in A's title row")


def shell_size(vt):
    """(rows, columns) of the shell's terminal under -s; checks that its
    programs draw for the murmo description, not a fallback."""
    vt.send("clear; echo size=$(stty size) term=$TERM\r")
    wait_text(vt, SHELL_NOTICE, re.compile(r"^size=\d+ \d+ term=murmo", re.M))
    text = "\n".join(window_text(vt, SHELL_NOTICE))
    rows, cols = re.search(r"^size=(\d+) (\d+)", text, re.M).groups()
    return int(rows), int(cols)


class ShellTest(AutoCallTest):
    """AutoCallTest with sh (COMSPEC) running in A's window under -s, in
    the C locale, and a temporary folder self.tmp."""

    A_ARGS = ("-s", "root@hostb")

    def setUp(self):
        setenv(self, COMSPEC="/bin/sh", LC_ALL="C")
        self.tmp = tempfile.mkdtemp(prefix="murmo-sh-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        super().setUp()
        wait_shell(self.a)

    def shell(self, line):
        self.a.send(line + "\r")


class VoctodTest(unittest.TestCase):
    """voctod -c (every callee accepted) on alpha for the whole class, on a
    network of HOSTS (alpha first), each host an attribute; the tests talk
    to it (self.where) with talk clients on the hosts. prepare_hosts() runs
    before the daemon starts."""

    HOSTS = ("alpha", "beta")

    @classmethod
    def setUpClass(cls):
        cls.net = netns.Network(list(cls.HOSTS))
        for name in cls.HOSTS:
            setattr(cls, name, cls.net[name])
        cls.prepare_hosts()
        cls.daemon, cls.console = start_voctod(cls.alpha, ["-c"])
        cls.where = (cls.alpha.addr, 518)

    @classmethod
    def prepare_hosts(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        cls.net.close()
        cls.console.close()

    def client(self, host=None, addr=None):
        """A talk client on the host (beta by default), from `addr` (one of
        the host's addresses; its first by default)."""
        host = host or self.beta
        c = talkmsg.Client(addr or host.addr, sock=host.socket())
        self.addCleanup(c.close)
        return c

    def request(self, client, type_, l_user, r_user, **kw):
        """A request from the client; its stream address is the client's
        address, port 4000, unless `addr` says otherwise."""
        kw.setdefault("addr", (client.ctl_addr[0], 4000))
        kw.setdefault("ctl_addr", client.ctl_addr)
        return talkmsg.request(type_, l_user, r_user, **kw)
