"""Calls rung through the callee's talk daemon: B is not running murmo when
A calls, so B's daemon prints the announcement; B then answers with murmo
and connects straight to A's invitation."""

import subprocess
import unittest

import callkit
import talkmsg
from callkit import wait_text, wait_window

ANNOUNCED = b"vocto: connection requested by root@hosta."


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class AnnouncedCall(unittest.TestCase):
    def setUp(self):
        self.net = callkit.Hosts(["hosta", "hostb"])
        self.addCleanup(self.net.close)
        self.hosta, self.hostb = self.net["hosta"], self.net["hostb"]
        self.console_a = self.net.voctod("hosta")
        self.console_b = self.net.voctod("hostb", debug=True, console=True)

    def look_up_at_a(self):
        """B's own LOOK_UP at A's daemon for an invitation from A to B."""
        with talkmsg.Client(self.hostb.addr, sock=self.hostb.socket()) as c:
            req = talkmsg.request(talkmsg.LOOK_UP, callkit.USER, callkit.USER,
                                  ctl_addr=c.ctl_addr)
            return c.exchange(req, (self.hosta.addr, 518))

    def answer_and_talk(self, a):
        """B answers with murmo; both sides get the other's window."""
        b = self.net.murmo("hostb", ["root@hosta"])
        wait_window(b, "root@hosta")
        wait_window(a, "root@hostb")
        self.assertFalse(callkit.ever_written(b, "Ringing"))
        a.send("from a")
        wait_text(b, "root@hosta", "from a")
        b.send("from b")
        wait_text(a, "root@hostb", "from b")
        return b

    def test_announcement_then_direct_connection(self):
        a = self.net.murmo("hosta", ["root@hostb"])
        callkit.wait_written(a, "Ringing root...")
        block = self.console_b.wait_for(ANNOUNCED)
        # The command it names runs on hostb: murmo installed, or this build's.
        command = callkit.respond_command(block, "root@hosta")
        self.assertTrue(command and callkit.runnable(command), block)
        self.answer_and_talk(a)

    def test_stale_invitation_not_deleted_from_afar_and_call_made_anew(self):
        # An invitation from B to A whose listener is gone: refused.
        with talkmsg.Client(self.hostb.addr, sock=self.hostb.socket()) as c:
            req = talkmsg.request(talkmsg.LEAVE_INVITE, callkit.USER, callkit.USER,
                                  addr=(self.hostb.addr, 9), ctl_addr=c.ctl_addr)
            left = c.exchange(req, (self.hostb.addr, 518))
        self.assertEqual(left.answer, talkmsg.SUCCESS)

        # Only hostb may delete it; A rings all the same.
        a = self.net.murmo("hosta", ["root@hostb"])
        out = self.console_b.wait_for(ANNOUNCED)
        self.assertIn(b"process_request: delete: not_here, id 0", out)
        callkit.wait_written(a, "cannot connect to hostb port 9 (TCP); asking root to connect; "
                                "ringing root...")
        self.answer_and_talk(a)

    def test_rewrite_rule_sets_the_advertised_address(self):
        # hosta has a second address; its start-up file tells peers on
        # hostb to come to that one.
        parts = self.hosta.addr.split(".")
        second = ".".join(parts[:3] + ["200"])
        subprocess.run(["ip", "-n", self.hosta.ns, "addr", "add", second + "/24", "dev", "eth0"],
                       check=True)
        # B's daemon names callers by the address their requests come from,
        # not by the one they advertise.
        with open("/etc/netns/%s/hosts" % self.hostb.ns, "a") as f:
            f.write("%s\thosta2\n" % second)
        self.net.murmorc("hosta", "readdress hosta %s hostb\n" % second)
        a = self.net.murmo("hosta", ["root@hostb"])
        self.assertNotIn(b"hosta2", self.console_b.wait_for(ANNOUNCED))
        found = self.look_up_at_a()
        self.assertEqual(found.answer, talkmsg.SUCCESS)
        self.assertEqual(found.host, second)
        self.answer_and_talk(a)


if __name__ == "__main__":
    unittest.main()
