"""voctod rings the callee on a terminal that the login records choose.

hostb's daemon runs in a mount namespace of its own whose /run is a folder
of this test, so /run/utmp holds the sessions the test writes; the
sessions' terminals are pseudo-terminals of this process (their mode is
mesg, their access time the idle time), given to the system accounts that
play the callees: the daemon rings only a terminal its callee owns. hostc's
daemon reads the same records but runs with -c. Calls come from hosta."""

import os
import shutil
import tempfile
import unittest

import callkit
import talkmsg
from logins import BOB, CAROL, DAVE, DEAD_PROCESS, Terminal, fresh_callee, write_logins
from vtscreen import VtScreen

TALK = shutil.which("talk")


@unittest.skipUnless(callkit.usable() and shutil.which("unshare"),
                     "needs root, unshare, MURMO_BIN and VOCTOD_BIN")
class RingTerminal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_dir = tempfile.mkdtemp(prefix="voctod-run-")
        cls.utmp = os.path.join(cls.run_dir, "utmp")
        write_logins(cls.utmp, [])
        cls.net = callkit.Hosts(["hosta", "hostb", "hostc"])
        cls.net.voctod("hosta", console=True)
        cls.console_b = cls.net.voctod("hostb", run=cls.run_dir)
        cls.console_c = cls.net.voctod("hostc", run=cls.run_dir, console=True)
        cls.hosta = cls.net["hosta"]
        cls.calls = 0

    @classmethod
    def tearDownClass(cls):
        cls.net.close()
        shutil.rmtree(cls.run_dir, ignore_errors=True)

    def setUp(self):
        self.one, self.two, self.carols = Terminal(BOB), Terminal(BOB), Terminal(CAROL)
        for t in (self.one, self.two, self.carols):
            self.addCleanup(t.close)
            t.mesg(True)

    def callee(self, *terminals):
        return fresh_callee(self.net["hostb"], *terminals)

    def announce(self, host, r_user, r_tty="", l_user=None):
        """An ANNOUNCE from hosta to the host's daemon, from a caller not
        heard before; returns (answer, caller)."""
        RingTerminal.calls += 1
        caller = l_user or "caller%d" % self.calls
        with talkmsg.Client(self.hosta.addr, sock=self.hosta.socket()) as c:
            req = talkmsg.request(talkmsg.ANNOUNCE, caller, r_user, r_tty=r_tty,
                                  addr=(self.hosta.addr, 4000), ctl_addr=c.ctl_addr)
            ans = c.exchange(req, (self.net[host].addr, 518))
        self.assertIsNotNone(ans, "no answer from %s" % host)
        return ans.answer, caller

    def test_the_terminal_rung_and_the_answers(self):
        one, two, carols = self.one, self.two, self.carols
        bob_twice = [(BOB, one.line), (BOB, two.line), (CAROL, carols.line)]
        cases = [
            # name, sessions, (mesg one, two), (idle one, two), r_user, r_tty, answer, rung
            ("least idle of two", bob_twice, (True, True), (300, 5), BOB, "",
             talkmsg.SUCCESS, two),
            ("least idle refuses", bob_twice, (True, False), (300, 5), BOB, "",
             talkmsg.SUCCESS, one),
            ("r_tty named", bob_twice, (True, True), (300, 5), BOB, one.line,
             talkmsg.SUCCESS, one),
            ("r_tty not a session of the callee", bob_twice, (True, True), (0, 0), BOB,
             carols.line, talkmsg.NOT_HERE, None),
            ("mesg n", bob_twice, (False, False), (0, 0), BOB, "",
             talkmsg.PERMISSION_DENIED, None),
            ("not logged in", bob_twice, (True, True), (0, 0), DAVE, "",
             talkmsg.NOT_HERE, None),
            ("logged out", [(BOB, one.line, DEAD_PROCESS)], (True, True), (0, 0), BOB, "",
             talkmsg.NOT_HERE, None),
        ]
        for name, sessions, mesg, idle, r_user, r_tty, answer, rung in cases:
            with self.subTest(name):
                bob = self.callee(one, two)
                sessions = [(bob if s[0] == BOB else s[0],) + s[1:] for s in sessions]
                r_user = bob if r_user == BOB else r_user
                write_logins(self.utmp, sessions)
                one.mesg(mesg[0])
                two.mesg(mesg[1])
                one.idle(idle[0])
                two.idle(idle[1])
                got, caller = self.announce("hostb", r_user, r_tty)
                self.assertEqual(talkmsg.ANSWER_NAMES[got], talkmsg.ANSWER_NAMES[answer])
                written = {t.line: t.read() for t in (one, two, carols)}
                for t in (one, two, carols):
                    if t is rung:
                        self.assertIn(b"vocto: connection requested by %s@hosta."
                                      % caller.encode(), written[t.line])
                    else:
                        self.assertEqual(written[t.line], b"", t.line)
                if rung:
                    self.console_b.wait_for(b"SYSERR:6  announce: %s@hosta to %s on %s\n"
                                            % (caller.encode(), bob.encode(),
                                               rung.line.encode()))

    def test_escape_bytes_of_the_caller_never_reach_the_terminal(self):
        bob = self.callee(self.one)
        write_logins(self.utmp, [(bob, self.one.line)])
        answer, _ = self.announce("hostb", bob, l_user="x\x1b[2J\x9b1m")
        self.assertEqual(answer, talkmsg.SUCCESS)
        block = self.one.read()
        self.assertIn(b"connection requested by x?[2J?1m@hosta.", block)
        self.assertEqual([b for b in block[3:] if b < 0x20 and b not in b"\r\n"], [])
        self.assertEqual([b for b in block if b >= 0x7f], [])

    def test_console_mode_accepts_everyone_and_writes_no_terminal(self):
        write_logins(self.utmp, [(BOB, self.one.line)])
        for r_user in (BOB, DAVE):
            with self.subTest(r_user):
                answer, caller = self.announce("hostc", r_user)
                self.assertEqual(answer, talkmsg.SUCCESS)
                self.console_c.wait_for(b"vocto: connection requested by %s@hosta."
                                        % caller.encode())
        self.assertEqual(self.one.read(), b"")
        self.assertNotIn(b"announce:", self.console_c.data)

    def test_caller_is_told_why_nobody_answers(self):
        write_logins(self.utmp, [(BOB, self.one.line)])
        for accepts, text in ((False, BOB + '@hostb refusing messages (they can run "mesg y")'),
                              (True, DAVE + "@hostb not logged in (check the name; call again"
                                            " once they log in)")):
            with self.subTest(text):
                self.one.mesg(accepts)
                callee = text.split()[0]
                a = self.net.murmo("hosta", [callee])
                a.wait_for(text, timeout=30)
                self.assertEqual(self.one.read(), b"")
                # The key that closes the box ends murmo (nobody to talk
                # to): a failing status, and the reason on the last line.
                a.send(" ")
                self.assertEqual(a.wait_exit(15), 1)
                self.assertTrue(bytes(a.raw).endswith(b"murmo: %s\r\n" % text.encode()),
                                bytes(a.raw)[-200:])
                a.close()

    @unittest.skipUnless(TALK, "the talk program is not installed")
    def test_talk_caller_is_told_why_nobody_answers(self):
        # The answers must leave from the address the caller wrote to, or
        # the standard talk waits for them for ever: hostb gets a second
        # address, and a caller on hostb itself names it by 127.0.1.1 (as
        # Debian's /etc/hosts names the host).
        hostb = self.net["hostb"]
        second = str(self.net.net.subnet.network_address + 200)
        hostb.run(["ip", "addr", "add", second + "/24", "dev", "eth0"], check=True)
        self.addCleanup(hostb.run, ["ip", "addr", "del", second + "/24", "dev", "eth0"])
        write_logins(self.utmp, [(BOB, self.one.line)])
        for caller, where in ((self.hosta, "hostb"), (self.hosta, second), (hostb, "127.0.1.1")):
            for accepts, callee, text in ((False, BOB, "[Your party is refusing messages]"),
                                          (True, DAVE, "[Your party is not logged on]")):
                with self.subTest(where=where, reason=text):
                    self.one.mesg(accepts)
                    vt = VtScreen(caller.command([TALK, "%s@%s" % (callee, where)]),
                                  rows=24, cols=80)
                    self.addCleanup(vt.close)
                    vt.wait_for(text, timeout=20)
                    self.assertEqual(self.one.read(), b"")
                    vt.close()


if __name__ == "__main__":
    unittest.main()
