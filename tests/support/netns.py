"""Test hosts as Linux network namespaces (run as root).

A ``Network`` is one private Ethernet link: a bridge in a namespace of its
own, and one namespace per host, joined to the bridge by a veth pair. Every
host gets an address on a /24 derived from this process's id, and a hosts
file (``/etc/netns/<ns>/hosts``) that names every host of the network, so
``gethostbyname`` and ``gethostbyaddr`` work between them. Commands run on a
host under ``ip netns exec <ns> unshare --uts``, with the host name set to the
host's own name, so a program that asks for its host name gets it.

Users a test needs (``net.add_user(name)``) exist only on the hosts: each
host gets its own ``passwd`` and ``group`` (the machine's, plus those users)
in ``/etc/netns/<ns>``, which ``ip netns exec`` mounts over the machine's,
and each user a home folder in the network's temporary folder. Add users
before starting the programs that must know them. ``net.mkdtemp(prefix)``
makes a folder there for anything else a test keeps on the hosts.

Nothing is added to the root namespace: the link, its addresses and its
routes exist only inside the namespaces, so runs in parallel cannot collide
(namespace names carry the pid and a counter).

Everything is removed on ``close()``, at the end of a ``with`` block, at
interpreter exit and on SIGINT/SIGTERM/SIGHUP: processes started on the
hosts (and anything else still running in their namespaces) are killed, the
namespaces (and with them the veths and the bridge), the
``/etc/netns`` folders and the network's temporary folder are deleted. Left-overs of a run that was killed with
SIGKILL are removed by the next run.

Example::

    import netns

    with netns.Network(["alpha", "beta"]) as net:
        alpha, beta = net.hosts["alpha"], net.hosts["beta"]
        daemon = alpha.popen([voctod_bin], stdout=subprocess.PIPE)
        out = beta.run(["getent", "hosts", "alpha"], capture_output=True, text=True)
        print(alpha.addr, out.stdout)
        sock = beta.socket()                         # UDP socket on beta
        sock.sendto(b"...", (alpha.addr, 518))
        child = beta.spawn(["talk", "bob@alpha"])   # pexpect.spawn in a pty
        child.expect("Waiting")
        more = net.add_host("gamma")                 # hosts files are updated
        bob = net.add_user("bob")                    # a PasswdEntry
        alpha.run(["runuser", "-u", "bob", "--", "id"])

Every host has a private user list too (``/etc/netns/<ns>/passwd`` and
``group``): the machine's own, plus the account "voctod" that the daemon
becomes when it starts as root (unless the machine has one), plus the users
a test adds with ``net.add_user(name)`` or ``host.add_user(name)``. None of
them exists outside the namespace's programs. (A program sees its host's
list through a bind mount that the kernel drops when the machine's own
/etc/passwd is replaced, as useradd does: tests never add accounts to the
machine.)

Host methods: ``socket(family, type)`` (a socket of the calling process
that lives in the host's namespace), ``command(argv)`` (the full argv that runs argv on the host),
``run(argv, **kw)`` (subprocess.run), ``popen(argv, **kw)``
(subprocess.Popen in a new session), ``spawn(argv, **kw)`` (pexpect.spawn).
"""

import atexit
import collections
import ipaddress
import os
import pwd
import re
import shutil
import signal
import socket as _socket
import subprocess
import tempfile
import time

import preflight

_PREFIX = "mu"
_NAME_RE = re.compile(r"^%s(\d+)n\d+-" % _PREFIX)
_networks = []
_counter = 0
_handlers_installed = False


def _ip(*args, check=True):
    return subprocess.run(["ip", *args], check=check, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _ns_pids(ns):
    r = _ip("netns", "pids", ns, check=False)
    return [int(p) for p in r.stdout.split() if p.isdigit()]


def _kill_ns_processes(ns):
    for _ in range(50):
        pids = _ns_pids(ns)
        if not pids:
            return
        for p in pids:
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.02)


def _delete_ns(ns):
    _kill_ns_processes(ns)
    _ip("netns", "del", ns, check=False)
    shutil.rmtree("/etc/netns/" + ns, ignore_errors=True)


def _tmp_folder(prefix):
    return os.path.join(tempfile.gettempdir(), prefix + "-tmp")


def _remove_stale():
    """Removes namespaces and temporary folders of earlier runs whose
    process is gone."""
    r = _ip("netns", "list", check=False)
    names = [line.split()[0] for line in r.stdout.splitlines() if line.strip()]
    if os.path.isdir("/etc/netns"):
        names += os.listdir("/etc/netns")
    for ns in set(names):
        m = _NAME_RE.match(ns)
        if m and not _pid_alive(int(m.group(1))):
            _delete_ns(ns)
    tmp = tempfile.gettempdir()
    for name in os.listdir(tmp):
        m = _NAME_RE.match(name)
        if m and name.endswith("-tmp") and not _pid_alive(int(m.group(1))):
            shutil.rmtree(os.path.join(tmp, name), ignore_errors=True)


_CLONE_NEWNET = 0x40000000


class _in_namespace:
    """Moves the calling thread into a namespace and back."""

    def __init__(self, ns):
        self.ns = ns

    def __enter__(self):
        import ctypes
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.home = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        fd = os.open("/run/netns/" + self.ns, os.O_RDONLY)
        try:
            if self.libc.setns(fd, _CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns " + self.ns)
        finally:
            os.close(fd)

    def __exit__(self, *exc):
        try:
            if self.libc.setns(self.home, _CLONE_NEWNET) != 0:
                raise OSError("cannot return to the first network namespace")
        finally:
            os.close(self.home)
        return False


# A test user as pwd gives it (pw_name, pw_uid, ...). Not pwd.struct_passwd:
# Python 3.11 fails to free such records that live until the interpreter ends.
PasswdEntry = collections.namedtuple(
    "PasswdEntry", "pw_name pw_passwd pw_uid pw_gid pw_gecos pw_dir pw_shell")


def _cleanup_all():
    for net in list(_networks):
        net.close()


def _on_signal(signum, frame):
    _cleanup_all()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def _install_handlers():
    global _handlers_installed
    if _handlers_installed:
        return
    _handlers_installed = True
    atexit.register(_cleanup_all)
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        try:
            if signal.getsignal(s) in (signal.SIG_DFL, signal.default_int_handler):
                signal.signal(s, _on_signal)
        except ValueError:   # not the main thread
            pass


class Host:
    """One test host: a namespace with an address on the network's link."""

    def __init__(self, net, name, ns, addr):
        self.net = net
        self.name = name
        self.ns = ns
        self.addr = addr
        self._procs = []

    def command(self, argv):
        """The argv that runs argv on this host with its own host name."""
        return ["ip", "netns", "exec", self.ns, "unshare", "--uts", "sh", "-c",
                'hostname "$0" && exec "$@"', self.name, *argv]

    def run(self, argv, timeout=60, **kw):
        """subprocess.run on this host."""
        return subprocess.run(self.command(argv), timeout=timeout, **kw)

    def popen(self, argv, **kw):
        """subprocess.Popen on this host, in a new session; killed on close."""
        kw.setdefault("start_new_session", True)
        p = subprocess.Popen(self.command(argv), **kw)
        self._procs.append(p)
        return p

    def spawn(self, argv, env=None, dimensions=(24, 80), timeout=10, **kw):
        """pexpect.spawn of argv on this host in a pseudo-terminal."""
        import pexpect
        if env is None:
            env = dict(os.environ)
            env.setdefault("TERM", "xterm")
        cmd = self.command(argv)
        child = pexpect.spawn(cmd[0], cmd[1:], env=env, dimensions=dimensions,
                              timeout=timeout, **kw)
        self._procs.append(child)
        return child

    def socket(self, family=_socket.AF_INET, type=_socket.SOCK_DGRAM, proto=0):
        """A socket of this process that lives in this host's namespace."""
        with _in_namespace(self.ns):
            return _socket.socket(family, type, proto)

    def add_user(self, name):
        """A user of the network (see Network.add_user); returns its uid."""
        return self.users.get(name) or self.net.add_user(name).pw_uid

    @property
    def users(self):
        """The test's accounts on this host, the daemon's among them: name -> uid."""
        known = {u.pw_name: u.pw_uid for u in self.net.system_users + self.net.users}
        if "voctod" not in known:
            known["voctod"] = pwd.getpwnam("voctod").pw_uid
        return known

    def kill_processes(self):
        for p in self._procs:
            try:
                if hasattr(p, "terminate") and hasattr(p, "isalive"):  # pexpect
                    if p.isalive():
                        p.terminate(force=True)
                    p.close(force=True)
                else:
                    if p.poll() is None:
                        try:
                            os.killpg(p.pid, signal.SIGKILL)
                        except ProcessLookupError:
                            pass
                    p.wait(timeout=5)
            except Exception:
                pass
        self._procs.clear()
        _kill_ns_processes(self.ns)

    def __repr__(self):
        return "Host(%s, %s, %s)" % (self.name, self.ns, self.addr)


class Network:
    """A private link with hosts on it; see the module's docstring."""

    def __init__(self, names=()):
        global _counter
        if os.geteuid() != 0:
            raise PermissionError("network namespaces need root")
        _install_handlers()
        _remove_stale()
        _counter += 1
        pid = os.getpid()
        self.prefix = "%s%dn%d" % (_PREFIX, pid, _counter)
        n = (pid * 8 + _counter) & 0x3FFF
        self.subnet = ipaddress.ip_network("10.%d.%d.0/24" % (128 + (n >> 8), n & 0xFF))
        self.hosts = {}
        self.users = []
        self._closed = False
        # The account the daemon becomes when it starts as root.
        self.system_users = [] if self._known("voctod") else [PasswdEntry._make(
            ("voctod", "x", self._free_id(), self._free_id(), "talk daemon",
             "/nonexistent", "/usr/sbin/nologin"))]
        self.bridge_ns = self.prefix + "-br"
        _networks.append(self)
        try:
            _ip("netns", "add", self.bridge_ns)
            _ip("-n", self.bridge_ns, "link", "add", "br0", "type", "bridge")
            _ip("-n", self.bridge_ns, "link", "set", "br0", "up")
            for name in names:
                self.add_host(name)
        except BaseException:
            self.close()
            raise

    def add_host(self, name):
        """Makes a host with this name on the link and returns it."""
        if self._closed:
            raise RuntimeError("network closed")
        if name in self.hosts or not re.match(r"^[a-z][a-z0-9-]{0,30}$", name):
            raise ValueError("bad or repeated host name %r" % name)
        index = len(self.hosts) + 1
        if index > 250:
            raise ValueError("too many hosts")
        ns = "%s-%s" % (self.prefix, name)
        addr = str(self.subnet.network_address + index)
        host = Host(self, name, ns, addr)
        self.hosts[name] = host
        _ip("netns", "add", ns)
        port = "v%d" % index
        _ip("-n", self.bridge_ns, "link", "add", port, "type", "veth",
            "peer", "name", "eth0", "netns", ns)
        _ip("-n", self.bridge_ns, "link", "set", port, "master", "br0", "up")
        _ip("-n", ns, "link", "set", "lo", "up")
        _ip("-n", ns, "addr", "add", "%s/%d" % (addr, self.subnet.prefixlen), "dev", "eth0")
        _ip("-n", ns, "link", "set", "eth0", "up")
        self._write_hosts_files()
        self._write_user_files(host)
        return host

    def _write_hosts_files(self):
        lines = ["127.0.0.1\tlocalhost"]
        lines += ["%s\t%s" % (h.addr, h.name) for h in self.hosts.values()]
        text = "\n".join(lines) + "\n"
        for h in self.hosts.values():
            d = "/etc/netns/" + h.ns
            os.makedirs(d, exist_ok=True)
            # Rewritten in place: a running process sees it through its bind mount.
            with open(d + "/hosts", "w") as f:
                f.write(text)

    def add_user(self, name):
        """Makes a user known on every host (and on hosts added later), but
        not on the machine; returns its PasswdEntry."""
        if self._closed:
            raise RuntimeError("network closed")
        if not re.match(r"^[a-z][a-z0-9-]{0,30}$", name) or self._known(name):
            raise ValueError("bad or known user name %r" % name)
        uid = self._free_id()
        home = os.path.join(self.mkdtemp("home-"), name)
        os.mkdir(home, 0o700)
        os.chown(home, uid, uid)
        user = PasswdEntry._make((name, "x", uid, uid, "test user", home, "/bin/sh"))
        self.users.append(user)
        for h in self.hosts.values():
            self._write_user_files(h)
        return user

    def mkdtemp(self, prefix="tmp-"):
        """A new folder (mode 755) in the network's temporary folder, which
        goes with the network."""
        top = _tmp_folder(self.prefix)
        os.makedirs(top, 0o755, exist_ok=True)
        d = tempfile.mkdtemp(prefix=prefix, dir=top)
        os.chmod(d, 0o755)
        return d

    def _known(self, name):
        return (any(u.pw_name == name for u in self.users)
                or any(line.split(":")[0] == name for line in _etc_lines("passwd"))
                or any(line.split(":")[0] == name for line in _etc_lines("group")))

    def _free_id(self):
        taken = {int(line.split(":")[2]) for f in ("passwd", "group")
                 for line in _etc_lines(f)}
        taken |= {u.pw_uid for u in self.users + getattr(self, "system_users", [])}
        return next(i for i in range(60100, 65000) if i not in taken)

    def _write_user_files(self, host):
        users = self.system_users + self.users
        if not users:
            return
        d = "/etc/netns/" + host.ns
        os.makedirs(d, exist_ok=True)
        entries = {
            "passwd": ["%s:x:%d:%d:%s:%s:%s" % (u.pw_name, u.pw_uid, u.pw_gid, u.pw_gecos,
                                                u.pw_dir, u.pw_shell) for u in users],
            "group": ["%s:x:%d:" % (u.pw_name, u.pw_gid) for u in users],
        }
        for f, lines in entries.items():
            # Rewritten in place, as the hosts files are.
            with open(os.path.join(d, f), "w") as out:
                out.write("".join(line + "\n" for line in _etc_lines(f) + lines))
            os.chmod(os.path.join(d, f), 0o644)

    def __getitem__(self, name):
        return self.hosts[name]

    def close(self):
        """Kills every process on the hosts and removes the network."""
        if self._closed:
            return
        self._closed = True
        for h in self.hosts.values():
            h.kill_processes()
        for h in self.hosts.values():
            _delete_ns(h.ns)
        _delete_ns(self.bridge_ns)
        shutil.rmtree(_tmp_folder(self.prefix), ignore_errors=True)
        if self in _networks:
            _networks.remove(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def _etc_lines(name):
    """The entries of the machine's /etc/passwd or /etc/group."""
    with open("/etc/" + name) as f:
        return [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]


def have_root():
    """True when this process may make network namespaces; as root without
    `ip`, ends the process saying which package is missing."""
    if os.geteuid() != 0:
        return False
    preflight.require("ip")
    return True
