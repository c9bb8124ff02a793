"""voctod among hosts that send it crafted datagrams: answers go only to
the sender, invitations come only from the daemon's own host, a name
server that never answers holds nothing up, an unread console holds
nothing up; and its start-up, options and end as a user meets them."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import callkit
import netns
import talkmsg
from console_reader import ConsoleReader

VOCTOD = os.environ.get("VOCTOD_BIN", "")
USAGE = b"usage: voctod [-d] [-c] [-u user] [-h | --help] [--version]\n"


class SilentNameServer:
    """A UDP socket on port 53 that counts queries and never answers."""

    def __init__(self, host):
        self.sock = host.socket()
        self.sock.bind((host.addr, 53))
        self.queries = 0
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                self.sock.recv(4096)
            except OSError:
                return
            self.queries += 1


@unittest.skipUnless(netns.have_root() and os.access(VOCTOD, os.X_OK),
                     "needs root and VOCTOD_BIN")
class VoctodTrust(callkit.VoctodTest):
    HOSTS = ("alpha", "beta", "gamma")

    @classmethod
    def prepare_hosts(cls):
        # alpha asks gamma for names that its hosts file lacks; gamma never answers.
        cls.dns = SilentNameServer(cls.gamma)
        with open("/etc/netns/%s/resolv.conf" % cls.alpha.ns, "w") as f:
            f.write("nameserver %s\n" % cls.gamma.addr)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.dns.sock.close()

    def listener(self, host, addr):
        """A UDP socket that should hear nothing."""
        sock = host.socket()
        self.addCleanup(sock.close)
        sock.bind((addr, 0))
        sock.settimeout(1.0)
        return sock

    def assert_silent(self, sock):
        with self.assertRaises(socket.timeout):
            sock.recv(64)

    def test_silent_name_server_holds_nothing(self):
        nameless = str(self.net.subnet.network_address + 201)
        subprocess.run(["ip", "-n", self.beta.ns, "addr", "add", nameless + "/24", "dev", "eth0"],
                       check=True)
        caller = self.client(self.beta, nameless)
        call = self.request(caller, talkmsg.ANNOUNCE, "slow", "callee")
        for _ in range(3):   # the call and its repeats while the look-up runs
            caller.send(call, self.where)
        time.sleep(0.05)
        other = self.client(self.beta)
        t0 = time.monotonic()
        ans = other.exchange(self.request(other, talkmsg.LOOK_UP, "x", "y"), self.where)
        self.assertIsNotNone(ans)
        self.assertLess(time.monotonic() - t0, 1.0)
        caller.sock.settimeout(10)
        first = caller.receive()
        self.assertEqual((first.type, first.answer), (talkmsg.ANNOUNCE, talkmsg.MACHINE_UNKNOWN))
        caller.sock.settimeout(1)
        self.assertIsNone(caller.receive(), "the repeats were answered too")
        self.assertGreater(self.dns.queries, 0)
        # The failure is kept: the next try is answered at once.
        asked = self.dns.queries
        caller.sock.settimeout(1)
        again = caller.exchange(call, self.where)
        self.assertEqual(again.answer, talkmsg.MACHINE_UNKNOWN)
        self.assertEqual(self.dns.queries, asked)
        self.assertNotIn(b"slow@", self.console.data)

    def test_answers_go_to_the_sender_only(self):
        targets = [("alpha's loopback", self.listener(self.alpha, "127.0.0.1")),
                   ("a third host", self.listener(self.gamma, self.gamma.addr))]
        c = self.client(self.beta)
        for name, target in targets:
            with self.subTest(name):
                req = self.request(c, talkmsg.LOOK_UP, "x", "y", ctl_addr=target.getsockname())
                ans = c.exchange(req, self.where)
                self.assertEqual((ans.type, ans.answer), (talkmsg.LOOK_UP, talkmsg.NOT_HERE))
                self.assert_silent(target)

    def test_forged_caller_host_not_on_the_console(self):
        c = self.client(self.beta)
        req = self.request(c, talkmsg.ANNOUNCE, "forger", "callee",
                           ctl_addr=(self.gamma.addr, 9999))
        self.assertEqual(c.exchange(req, self.where).answer, talkmsg.SUCCESS)
        out = self.console.wait_for(b"vocto: connection requested by forger@beta.")
        self.assertNotIn(b"forger@gamma", out)

    def test_invitations_only_from_this_host(self):
        cases = [
            ("another host", self.beta, self.beta.addr, self.where, talkmsg.PERMISSION_DENIED),
            ("another host, auto-invitation", self.beta, self.beta.addr, self.where,
             talkmsg.PERMISSION_DENIED),
            ("alpha's loopback", self.alpha, "127.0.0.1", ("127.0.0.1", 518), talkmsg.SUCCESS),
            ("alpha's address", self.alpha, self.alpha.addr, self.where, talkmsg.SUCCESS),
        ]
        callee = self.client(self.alpha)
        for i, (name, host, addr, daemon, code) in enumerate(cases):
            with self.subTest(name):
                inviter = "inv%d" % i
                r_user = "+AUTO" if "auto" in name else "callee"
                c = self.client(host, addr)
                left = c.exchange(self.request(c, talkmsg.LEAVE_INVITE, inviter, r_user,
                                               addr=(self.beta.addr, 4000)), daemon)
                self.assertEqual(left.answer, code)
                found = callee.exchange(self.request(callee, talkmsg.LOOK_UP, r_user, inviter),
                                        self.where)
                self.assertEqual(found.answer, talkmsg.SUCCESS if code == talkmsg.SUCCESS
                                 else talkmsg.NOT_HERE)
        self.console.wait_for(b"SYSERR:4  leave_invite from another host refused: "
                              b"l_user inv0, r_user callee\n")

    def test_unread_console_holds_nothing(self):
        host = self.net.add_host("unread")
        daemon = host.popen([VOCTOD, "-d"], stdout=subprocess.PIPE)   # not read for now
        c = self.client(self.beta)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:   # until it listens
            c.sock.settimeout(0.2)
            if c.exchange(self.request(c, talkmsg.LOOK_UP, "x", "y"), (host.addr, 518)):
                break
        c.sock.settimeout(2)
        # Some 200 bytes of debug lines each: far more than a pipe holds.
        for i in range(2000):
            ans = c.exchange(self.request(c, talkmsg.LOOK_UP, "x", "y%d" % i), (host.addr, 518))
            self.assertIsNotNone(ans, "request %d not answered" % i)
        console = ConsoleReader(daemon)
        # Once the console reads again, the daemon says what was lost and
        # its later lines come through (asked only then: a request served
        # before the reader has drained the pipe would still find it full).
        console.wait_for(b"lines of console output were lost: the console did not read\n")
        c.exchange(self.request(c, talkmsg.LOOK_UP, "x", "last"), (host.addr, 518))
        console.wait_for(b"l_user x, r_user last")

    def test_start_up_options(self):
        cases = [
            (["--help"], 0, USAGE, b""),
            (["-h"], 0, USAGE, b""),
            (["-d", "--help"], 0, USAGE, b""),
            (["--version"], 0, b"voctod 3.0.2\n", b""),
            (["-x"], 1, b"", b"voctod: unknown option -x\n" + USAGE),
            (["-dz"], 1, b"", b"voctod: unknown option -z\n" + USAGE),
            (["--debug"], 1, b"", b"voctod: unknown option --debug\n" + USAGE),
            (["-d", "-u"], 1, b"", b"voctod: option -u needs a user\n" + USAGE),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                # On alpha, whose port is taken: binding would fail.
                p = self.alpha.run([VOCTOD, *args], capture_output=True, timeout=10)
                self.assertEqual(p.returncode, status)
                self.assertTrue(p.stdout.startswith(out), p.stdout)
                self.assertEqual(p.stderr, err)
                self.assertNotIn(b"Unable to bind", p.stdout)

    def test_unprivileged_start_says_why_and_what_to_do(self):
        host = self.net.add_host("plain")
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        binary = os.path.join(d, "voctod")
        shutil.copy(VOCTOD, binary)
        os.chmod(d, 0o755)
        p = host.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                      "--inh-caps=-all", binary], capture_output=True, timeout=10)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"SYSERR:3  Unable to bind socket to UDP port 518: Permission denied. ",
                      p.stdout)
        self.assertIn(b"run voctod as root, or grant it CAP_NET_BIND_SERVICE", p.stdout)

    def test_closed_standard_output_and_the_end_on_signals(self):
        cases = [("SIGTERM", signal.SIGTERM, ["-d"]), ("SIGINT", signal.SIGINT, ["-dc"])]
        for name, sig, args in cases:
            with self.subTest(name):
                host = self.net.add_host("end%d" % sig)
                daemon, console = callkit.start_voctod(host, args)
                c = self.client(self.beta)
                c.exchange(self.request(c, talkmsg.LOOK_UP, "x", "y"), (host.addr, 518))
                console.wait_for(b"SYSERR:7  process_request: look_up: not_here, id 0\n")
                os.kill(daemon.pid, sig)
                self.assertEqual(daemon.wait(10), 0)
                console.close()
                self.assertTrue(console.data.endswith(b"SYSERR:5  voctod stopped by %s\n"
                                                      % name.encode()), console.data)

        host = self.net.add_host("closed")
        daemon = host.popen(["sh", "-c", 'exec "$0" >&- 2>&-', VOCTOD])
        c = self.client(self.beta)
        c.sock.settimeout(0.2)
        deadline = time.monotonic() + 10
        ans = None
        while ans is None and time.monotonic() < deadline:
            ans = c.exchange(self.request(c, talkmsg.LOOK_UP, "x", "y"), (host.addr, 518))
        self.assertIsNotNone(ans)
        for fd in (0, 1, 2):
            self.assertEqual(os.readlink("/proc/%d/fd/%d" % (daemon.pid, fd)), "/dev/null")


if __name__ == "__main__":
    unittest.main()
