"""voctod on a host with several users and callers it cannot trust: it
gives up root once its port is bound, uses an auto-invitation only when
the port belongs to the user it names, rings nobody more often than a
person can read, names real callers while nameless ones flood it, and
lets only the host that left an invitation delete it.

"home" runs the daemon as root (it becomes "voctod", a user of home's own
passwd) in a mount namespace whose /run is a folder of this test, so
/run/utmp holds the sessions the test writes; the terminals are
pseudo-terminals of this process, owned by the callee. "far" and "near"
are other hosts; "near" is named in the hosts files, the nameless callers
are extra addresses of "far" that no hosts file names."""

import grp
import os
import select
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import callkit
import talkmsg
from vtscreen import VtScreen
from logins import Terminal, write_logins

VOCTOD = callkit.VOCTOD
TALK = shutil.which("talk")


LISTENER = """
import socket, sys
s = socket.socket()
s.bind(("0.0.0.0", 0))
s.listen()
print(s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    sys.stdout.buffer.write(c.recv(100))
    sys.stdout.flush()
    c.close()
"""


class Listener:
    """A TCP port listening on every address of a host, in a process of
    `uid`; what connections write to it is collected."""

    def __init__(self, host, uid):
        self.proc = host.popen(["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid,
                                "--clear-groups", "/usr/bin/python3", "-c", LISTENER],
                               stdout=subprocess.PIPE)
        self.port = int(self.proc.stdout.readline())

    def received(self, wait=1.0):
        if not select.select([self.proc.stdout], [], [], wait)[0]:
            return b""
        return os.read(self.proc.stdout.fileno(), 4096)

    def close(self):
        self.proc.kill()
        self.proc.wait(10)
        self.proc.stdout.close()


def proc_status(pid):
    """The fields of /proc/PID/status."""
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    return fields


@unittest.skipUnless(callkit.usable() and shutil.which("unshare"),
                     "needs root, unshare, MURMO_BIN and VOCTOD_BIN")
class VoctodGuard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_dir = tempfile.mkdtemp(prefix="voctod-run-")
        cls.utmp = os.path.join(cls.run_dir, "utmp")
        write_logins(cls.utmp, [])
        cls.net = callkit.Hosts(["home", "far", "near"])
        cls.home, cls.far, cls.near = cls.net["home"], cls.net["far"], cls.net["near"]
        for user in ("bob", "carol", "dave"):
            cls.home.add_user(user)
        # home asks near for the names its hosts file lacks; near never answers.
        cls.dns = cls.near.socket()
        cls.dns.bind((cls.near.addr, 53))
        with open("/etc/netns/%s/resolv.conf" % cls.home.ns, "w") as f:
            f.write("nameserver %s\n" % cls.near.addr)
        cls.console = cls.net.voctod("home", run=cls.run_dir)
        cls.daemon = cls.home._procs[-1]
        cls.where = (cls.home.addr, 518)
        cls.calls = 0

    @classmethod
    def tearDownClass(cls):
        cls.net.close()
        cls.dns.close()
        shutil.rmtree(cls.run_dir, ignore_errors=True)

    def terminal(self, user):
        """A terminal that accepts messages, owned by `user` of home."""
        t = Terminal(self.home.users[user])
        self.addCleanup(t.close)
        t.mesg(True)
        return t

    def client(self, host, addr=None):
        c = talkmsg.Client(addr or host.addr, sock=host.socket())
        self.addCleanup(c.close)
        return c

    def request(self, c, type_, l_user, r_user, **kw):
        kw.setdefault("addr", (c.ctl_addr[0], 4000))
        kw.setdefault("ctl_addr", c.ctl_addr)
        return talkmsg.request(type_, l_user, r_user, **kw)

    def new_callee(self):
        """A login of a user not rung before in this class: (name, terminal)."""
        VoctodGuard.calls += 1
        name = "user%d" % self.calls
        self.home.add_user(name)
        t = self.terminal(name)
        write_logins(self.utmp, [(name, t.line)])
        return name, t

    def test_started_as_root_it_gives_root_up_and_still_rings(self):
        status = proc_status(self.daemon.pid)
        uid = str(self.home.users["voctod"])
        self.assertEqual(status["Uid"], [uid] * 4)
        self.assertEqual(status["Gid"], [uid] * 4)
        self.assertEqual(status["Groups"], [str(grp.getgrnam("tty").gr_gid)])
        self.assertEqual(int(status["CapEff"][0], 16), 0)
        self.assertEqual(int(status["CapPrm"][0], 16), 0)
        callee, t = self.new_callee()
        c = self.client(self.far)
        ans = c.exchange(self.request(c, talkmsg.ANNOUNCE, "amy", callee), self.where)
        self.assertEqual(ans.answer, talkmsg.SUCCESS)
        self.assertIn(b"vocto: connection requested by amy@far.", t.read())

    def listener(self, host, uid):
        l = Listener(host, uid)
        self.addCleanup(l.close)
        return l

    def test_auto_invitation_only_at_a_listening_port_of_its_user(self):
        write_logins(self.utmp, [])   # bob is not logged in
        users = self.home.users
        carols = self.listener(self.home, users["carol"])
        far = self.listener(self.far, users["bob"])
        bobs = self.listener(self.home, users["bob"])
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        closed_port = closed.getsockname()[1]
        closed.close()
        cases = [
            # name, the port's address, listener, answer
            ("another user's port", ("127.0.0.1", carols.port), carols,
             talkmsg.PERMISSION_DENIED),
            ("another host", (self.far.addr, far.port), far, talkmsg.PERMISSION_DENIED),
            ("a closed port", ("127.0.0.1", closed_port), None, talkmsg.PERMISSION_DENIED),
            ("bob's own port", (self.home.addr, bobs.port), bobs, talkmsg.SUCCESS),
        ]
        local = self.client(self.home, "127.0.0.1")
        caller = self.client(self.far)
        for i, (name, addr, listener, answer) in enumerate(cases):
            with self.subTest(name):
                left = local.exchange(self.request(local, talkmsg.LEAVE_INVITE, "bob", "+AUTO",
                                                   addr=addr), ("127.0.0.1", 518))
                self.assertEqual(left.answer, answer)
                # Only bob's own murmo makes him reachable while he is not logged in.
                ans = caller.exchange(self.request(caller, talkmsg.ANNOUNCE, "amy%d" % i, "bob"),
                                      self.where)
                self.assertEqual(ans.answer, talkmsg.SUCCESS if answer == talkmsg.SUCCESS
                                 else talkmsg.NOT_HERE)
                if listener:
                    got = listener.received(wait=2 if listener is bobs else 0.5)
                    if listener is bobs:
                        self.assertEqual(got[:2], b"\x85\0")
                        self.assertIn(b"amy%d\0" % i, got)
                    else:
                        self.assertEqual(got, b"")
        self.console.wait_for(b"leave_invite: auto-invitation of bob at 127.0.0.1:%d refused: "
                              b"the port is another user's\n" % carols.port)

    def flood(self, c, callee, count, per_second):
        """ANNOUNCEs to the callee, a new caller name and pid each, at a
        steady rate; returns the answer codes that came back."""
        answers = []
        c.sock.setblocking(False)
        start = time.monotonic()
        for i in range(count):
            c.send(self.request(c, talkmsg.ANNOUNCE, "fl%d" % i, callee, pid=i + 1),
                   self.where)
            while True:
                try:
                    answers.append(talkmsg.parse_answer(c.sock.recv(64)).answer)
                except BlockingIOError:
                    break
            delay = start + (i + 1) / per_second - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        c.sock.settimeout(1.0)
        while True:
            a = c.receive()
            if a is None:
                return answers
            answers.append(a.answer)

    def test_a_flood_of_calls_rings_once_and_talk_waits(self):
        callee, t = self.new_callee()
        rung = time.monotonic()   # at about the first call of the flood
        answers = self.flood(self.client(self.far), callee, 1000, 1000)
        self.assertGreater(len(answers), 900)
        self.assertEqual(set(answers), {talkmsg.SUCCESS})
        self.assertEqual(t.read().count(b"requested by"), 1)
        self.console.wait_for(b"announce: ring of %s for %s held back: rung from there in the "
                              b"last 10 seconds\n" % (callee.encode(), self.far.addr.encode()))
        # The standard talk program calling from the same host meanwhile is
        # told to wait, and is rung again later.
        if not TALK:
            return
        if "far" not in self.net.consoles:
            self.net.voctod("far", console=True)
        talk = VtScreen(self.far.command([TALK, "%s@home" % callee]), rows=24, cols=80)
        self.addCleanup(talk.close)
        talk.wait_for("[Waiting for your party to respond]", timeout=15)
        if time.monotonic() - rung < 9:   # not after the 10 seconds on a slow machine
            self.assertEqual(t.read(), b"")

    def nameless_clients(self, count):
        """Clients on far from addresses that no hosts file names, in
        10.250.0.0/16 (home routes them to far)."""
        addrs = ["10.250.%d.%d" % (i // 250, i % 250 + 1) for i in range(count)]
        batch = "".join("addr add %s/32 dev eth0\n" % a for a in addrs)
        subprocess.run(["ip", "-n", self.far.ns, "-batch", "-"], input=batch.encode(), check=True)
        subprocess.run(["ip", "-n", self.home.ns, "route", "replace", "10.250.0.0/16", "via",
                        self.far.addr], check=True)
        return [self.client(self.far, a) for a in addrs]

    def test_named_caller_gets_its_name_while_nameless_ones_flood(self):
        callee, t = self.new_callee()
        nameless = self.nameless_clients(300)
        calls = [self.request(c, talkmsg.ANNOUNCE, "anon%d" % i, callee)
                 for i, c in enumerate(nameless)]
        # In 0.3 seconds: more would overrun the daemon's receive queue.
        for c, req in zip(nameless, calls):
            c.send(req, self.where)
            time.sleep(0.001)
        named = self.client(self.near)
        t0 = time.monotonic()
        ans = named.exchange(self.request(named, talkmsg.ANNOUNCE, "named", callee), self.where)
        self.assertLess(time.monotonic() - t0, 1.0)
        self.assertEqual(ans.answer, talkmsg.SUCCESS)
        self.assertIn(b"vocto: connection requested by named@near.", t.read())
        self.console.wait_for(b"SYSERR:4  announce: no name look-up for 10.250.")
        # The nameless are all answered, at once or when their look-up gives
        # up (asked again, as a client does, should a datagram be lost).
        for c, req in zip(nameless, calls):
            c.sock.settimeout(5)
            a = c.receive() or c.exchange(req, self.where)
            self.assertIsNotNone(a)
            self.assertEqual(a.answer, talkmsg.MACHINE_UNKNOWN)
        self.assertNotIn(b"anon", t.read())

    def test_delete_only_from_a_host_that_could_have_left_it(self):
        callee, _ = self.new_callee()
        local = self.client(self.home, "127.0.0.1")
        far, near = self.client(self.far), self.client(self.near)
        here = ("127.0.0.1", 518)
        invitation = local.exchange(self.request(local, talkmsg.LEAVE_INVITE, "dan", "eve"), here)
        call = far.exchange(self.request(far, talkmsg.ANNOUNCE, "fay", callee), self.where)
        self.assertEqual((invitation.answer, call.answer), (talkmsg.SUCCESS, talkmsg.SUCCESS))
        cases = [
            # name, who deletes, l_user, id, answer
            ("an invitation, from another host", far, "dan", invitation.id, talkmsg.NOT_HERE),
            ("an invitation, from its host", local, "dan", invitation.id, talkmsg.SUCCESS),
            ("a call, from a third host", near, "fay", call.id, talkmsg.NOT_HERE),
            ("a call, from its caller's host", far, "fay", call.id, talkmsg.SUCCESS),
        ]
        for name, c, l_user, id_, answer in cases:
            with self.subTest(name):
                daemon = here if c is local else self.where
                ans = c.exchange(self.request(c, talkmsg.DELETE, l_user, "", id_=id_), daemon)
                self.assertEqual(ans.answer, answer)
        found = local.exchange(self.request(local, talkmsg.LOOK_UP, "eve", "dan"), here)
        self.assertEqual(found.answer, talkmsg.NOT_HERE)

    def test_the_user_it_runs_as(self):
        spare = self.net.add_host("spare")
        uid = spare.add_user("bob")
        cases = [
            # name, arguments, exit status (None: runs), what it says
            ("no such user", ["-u", "nosuch"], 1,
             b"SYSERR:3  Unable to run as user nosuch: there is no such user. "),
            ("root", ["-uroot"], 1, b"SYSERR:3  Unable to run as user root: it has the powers"),
            ("another user", ["-c", "-u", "bob"], None, b"started on port:518\n"),
        ]
        for name, args, code, text in cases:
            with self.subTest(name):
                p = spare.popen([VOCTOD, *args], stdout=subprocess.PIPE)
                if code is None:
                    console = callkit.ConsoleReader(p)
                    console.wait_for(text)
                    self.assertEqual(proc_status(p.pid)["Uid"], [str(uid)] * 4)
                    p.kill()
                    p.wait(10)
                    console.close()
                    continue
                out, _ = p.communicate(timeout=10)
                self.assertEqual(p.returncode, code)
                self.assertIn(text, out)
                self.assertNotIn(b"started on port", out)


if __name__ == "__main__":
    unittest.main()
