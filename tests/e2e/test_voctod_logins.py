"""voctod on a host with many login records, and terminals it must not ring.

hostb's daemon runs in a mount namespace of its own: its /run is a folder
of this test (so /run/utmp holds the records the test writes) and its /dev
is another, holding the real /dev/pts and the links the test makes. The
callees are users of hostb; their terminals are pseudo-terminals of this
process given to them. The daemon rings one person from one host once in
10 seconds, so every call that rings is to a user of hostb not rung
before. Calls come from hosta (whose own daemon runs with -c for the
standard talk program's invitations); hostc asks LOOK_UPs."""

import os
import shutil
import subprocess
import tempfile
import unittest

import callkit
import floodgen
import talkmsg
from logins import BOB, CAROL, DAVE, Terminal, fresh_callee, write_logins, write_many_logins

# The daemon's /run and /dev, then voctod.
MOUNTS = ('dev=$1; shift; mount --bind "$0" /run'
          ' && mount --rbind /dev/pts "$dev/pts"'
          ' && for f in null zero random urandom; do mount --bind /dev/$f "$dev/$f"; done'
          ' && mount --rbind "$dev" /dev && exec "$@"')


@unittest.skipUnless(callkit.usable() and shutil.which("unshare"),
                     "needs root, unshare, MURMO_BIN and VOCTOD_BIN")
class VoctodLogins(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_dir = tempfile.mkdtemp(prefix="voctod-run-")
        cls.dev_dir = tempfile.mkdtemp(prefix="voctod-dev-")
        # The daemon looks in both after it gave up root.
        for d in (cls.run_dir, cls.dev_dir):
            os.chmod(d, 0o755)
        os.mkdir(os.path.join(cls.dev_dir, "pts"))
        for f in ("null", "zero", "random", "urandom"):
            open(os.path.join(cls.dev_dir, f), "w").close()
        os.symlink("pts", os.path.join(cls.dev_dir, "ptlink"))
        cls.utmp = os.path.join(cls.run_dir, "utmp")
        write_logins(cls.utmp, [])
        cls.net = callkit.Hosts(["hosta", "hostb", "hostc"])
        cls.net.voctod("hosta", console=True)
        prefix = ["unshare", "-m", "sh", "-c", MOUNTS, cls.run_dir, cls.dev_dir]
        _, cls.console = callkit.start_voctod(cls.net["hostb"], [], prefix,
                                              stderr=subprocess.STDOUT)
        cls.net.consoles["hostb"] = cls.console
        cls.daemon = (cls.net["hostb"].addr, 518)
        cls.calls = 0

    @classmethod
    def tearDownClass(cls):
        cls.net.close()
        shutil.rmtree(cls.run_dir, ignore_errors=True)
        shutil.rmtree(cls.dev_dir, ignore_errors=True)

    def terminal(self, owner):
        t = Terminal(owner)
        self.addCleanup(t.close)
        t.mesg(True)
        return t

    def callee(self, *terminals, name="bob%d"):
        return fresh_callee(self.net["hostb"], *terminals, name=name)

    def link(self, name, target):
        path = os.path.join(self.dev_dir, name)
        os.symlink(target, path)
        self.addCleanup(os.unlink, path)

    def announce(self, r_user):
        """An ANNOUNCE from hosta by a caller not heard before; returns
        (answer, caller)."""
        VoctodLogins.calls += 1
        caller = "caller%d" % self.calls
        host = self.net["hosta"]
        with talkmsg.Client(host.addr, sock=host.socket()) as c:
            req = talkmsg.request(talkmsg.ANNOUNCE, caller, r_user, addr=(host.addr, 4000),
                                  ctl_addr=c.ctl_addr)
            ans = c.exchange(req, self.daemon)
        self.assertIsNotNone(ans, "no answer from hostb")
        return ans.answer, caller

    def test_only_a_terminal_of_the_callee_reached_without_links_is_rung(self):
        bobs, carols = self.terminal(BOB), self.terminal(CAROL)
        bob = self.callee(bobs)
        n = bobs.line[len("pts/"):]
        self.link("bobtty", bobs.line)
        cases = [
            # name, user logged in, r_user, login line, answer, terminal rung
            ("plain line", bob, bob, bobs.line, talkmsg.SUCCESS, bobs),
            ("a link half-way", bob, bob, "ptlink/" + n, talkmsg.NOT_HERE, None),
            ("a link at the end", bob, bob, "bobtty", talkmsg.NOT_HERE, None),
            ("another user's terminal", bob, bob, carols.line, talkmsg.NOT_HERE, None),
            ("leaving /dev", bob, bob, "../" + bobs.path.lstrip("/"), talkmsg.NOT_HERE, None),
        ]
        longs = self.terminal(BOB)
        long_name = self.callee(longs, name="callee%d-with-a-long-name")
        terminals = [bobs, carols, longs]
        # The wire holds its first 12 bytes.
        cases.append(("a name longer than the wire's field", long_name, long_name[:12],
                      longs.line, talkmsg.SUCCESS, longs))
        for name, user, r_user, line, answer, rung in cases:
            with self.subTest(name):
                write_logins(self.utmp, [(user, line)])
                got, caller = self.announce(r_user)
                self.assertEqual(talkmsg.ANSWER_NAMES[got], talkmsg.ANSWER_NAMES[answer])
                for t in terminals:
                    written = t.read()
                    if t is rung:
                        self.assertIn(b"requested by %s@hosta." % caller.encode(), written)
                    else:
                        self.assertEqual(written, b"", t.line)

    def test_a_ring_no_terminal_takes_is_failed(self):
        first, second = self.terminal(BOB), self.terminal(BOB)
        first.idle(5)
        second.idle(300)
        # Nobody reads the least idle terminal, and its output is full.
        first.fill()
        bob = self.callee(first, second)
        write_logins(self.utmp, [(bob, first.line), (bob, second.line)])
        answer, caller = self.announce(bob)
        self.assertEqual(answer, talkmsg.SUCCESS)
        self.assertIn(b"requested by %s@hosta." % caller.encode(), second.read())
        self.console.wait_for(b"announce: write to %s failed" % first.line.encode())
        self.console.wait_for(b"announce: %s@hosta to %s on %s\n"
                              % (caller.encode(), bob.encode(), second.line.encode()))

        # And now the other one cannot be opened any more.
        second.lock()
        bob = self.callee(first, second)
        write_logins(self.utmp, [(bob, first.line), (bob, second.line)])
        answer, caller = self.announce(bob)
        self.assertEqual(talkmsg.ANSWER_NAMES[answer], "FAILED")
        self.console.wait_for(b"announce: cannot open %s" % second.line.encode())
        self.console.wait_for(b"announce: %s@hosta to %s failed: no terminal of theirs took "
                              b"the call\n" % (caller.encode(), bob.encode()))

    @unittest.skipUnless(shutil.which("talk"), "the talk program is not installed")
    def test_standard_talk_told_failed(self):
        only = self.terminal(BOB)
        only.lock()
        bob = self.callee(only)
        write_logins(self.utmp, [(bob, only.line)])
        talk = self.net.program("hosta", [shutil.which("talk"), bob + "@hostb"])
        talk.wait_for("[Target machine is too confused to talk to us]", timeout=30)
        self.console.wait_for(b"announce: root@hosta to %s failed: " % bob.encode())

    def test_look_ups_answered_while_announces_flood_100000_records(self):
        bobs = self.terminal(BOB)
        bob = self.callee(bobs)
        write_many_logins(self.utmp, 100000, (bob, bobs.line))
        prober_sock = self.net["hostc"].socket()
        prober_sock.bind((self.net["hostc"].addr, 0))
        prober = floodgen.Prober(prober_sock, self.daemon).start()
        flood_sock = self.net["hosta"].socket()
        flood_sock.bind((self.net["hosta"].addr, 0))

        def announce_for_dave(i, ctl):
            return talkmsg.request(talkmsg.ANNOUNCE, "f%d" % i, DAVE, pid=i + 1,
                                   addr=(ctl[0], 1), ctl_addr=ctl)

        try:
            sent, answered, _ = floodgen.flood(flood_sock, self.daemon, 5000,
                                               make=announce_for_dave)
        finally:
            prober.stop()
            prober_sock.close()
            flood_sock.close()
        self.assertEqual(sent, 5000)
        self.assertGreater(answered, 5000 * 0.9)
        self.assertGreater(len(prober.times), 0)
        self.assertEqual(prober.lost, 0)
        # The refusals left a few lines for the administrator, not 5000.
        refused = self.console.data.count(b" to %s refused: not_here\n" % DAVE.encode())
        self.assertGreater(refused, 0)
        self.assertLessEqual(refused, 5)
        # The records are all there: the one callee logged in is rung.
        self.assertEqual(self.announce(DAVE)[0], talkmsg.NOT_HERE)
        answer, caller = self.announce(bob)
        self.assertEqual(answer, talkmsg.SUCCESS)
        self.assertIn(b"requested by %s@hosta." % caller.encode(), bobs.read())


if __name__ == "__main__":
    unittest.main()
