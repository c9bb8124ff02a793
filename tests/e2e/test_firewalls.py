"""Firewalls between the hosts are named, and a call goes through the way
that is open.

UDP: a talk daemon port that drops datagrams (silent) is told apart from one
where nothing listens (closed). TCP: with new connections into one host
dropped, alice (hosta) calls bob, and bob answers with `murmo root@hosta`:
bob cannot reach alice's invitation, so alice connects to his, whichever
side sorts lower (the hosts are made in both orders). With TCP dropped both
ways, both screens say which port they could not reach and the call ends.
"""

import re
import unittest

import callkit
import preflight

preflight.require("iptables")

# How long a call may take when one way is blocked: bob's connect and his
# ring of alice each wait out a dropped SYN before the other way is tried.
ONE_WAY_LIMIT = 40
# Both ways blocked: each side then gives the other the call's time.
BOTH_WAYS_LIMIT = 90


def drop_tcp_into(host):
    """New TCP connections from other hosts into `host` are dropped."""
    host.run(["iptables", "-A", "INPUT", "!", "-i", "lo", "-p", "tcp", "--syn", "-j", "DROP"],
             check=True)


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class SilentOrClosedDaemonPort(unittest.TestCase):
    # hostb runs voctod on 518 only, so 517 is always closed there.
    CASES = [
        ("518 dropped", True, True,
         "no answer from the talk daemon on hostb (UDP port 518; port 517 closed): is it"),
        ("nothing listens", False, False, "No talk daemon on hostb (UDP ports 518 and 517 closed)"),
    ]

    def test_the_two_texts(self):
        for what, daemon, drop, text in self.CASES:
            with self.subTest(what), callkit.Hosts(["hosta", "hostb"]) as net:
                net.voctod("hosta")
                if daemon:
                    net.voctod("hostb")
                if drop:
                    net["hostb"].run(["iptables", "-A", "INPUT", "-p", "udp", "--dport", "518",
                                      "-j", "DROP"], check=True)
                a = net.murmo("hosta", ["root@hostb"])
                a.wait_for(text, timeout=10)
                self.assertFalse(callkit.ever_written(a, "Ringing"))


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class BlockedTcp(unittest.TestCase):
    def call(self, net, blocked):
        """alice on hosta calls bob, bob answers; TCP into `blocked` hosts
        dropped. Returns (alice's screen, bob's screen)."""
        net.voctod("hosta", console=True)
        net.voctod("hostb", console=True)
        for name in blocked:
            drop_tcp_into(net[name])
        alice = net.murmo("hosta", ["root@hostb"])
        callkit.wait_written(alice, "Ringing root...")
        net.consoles["hostb"].wait_for(b"connection requested by root@hosta.", timeout=10)
        bob = net.murmo("hostb", ["root@hosta"])
        return alice, bob

    def test_one_way_blocked_connects_the_other_way(self):
        # hosts made in this order sort that way: alice lower, then higher
        for order in (["hosta", "hostb"], ["hostb", "hosta"]):
            with self.subTest(lower=order[0]), callkit.Hosts(order) as net:
                alice, bob = self.call(net, ["hosta"])
                callkit.wait_window(alice, "root@hostb", timeout=ONE_WAY_LIMIT)
                callkit.wait_window(bob, "root@hosta", timeout=15)
                # bob said why he could not connect himself
                self.assertTrue(re.search(rb"cannot connect to hosta port \d+ \(TCP\)",
                                          bytes(bob.raw)))
                bob.send("through")
                callkit.wait_text(alice, "root@hostb", "through")
                alice.send("and back")
                callkit.wait_text(bob, "root@hosta", "and back")

    def test_both_ways_blocked_names_the_ports(self):
        net = callkit.Hosts(["hosta", "hostb"])
        self.addCleanup(net.close)
        alice, bob = self.call(net, ["hosta", "hostb"])
        for screen, other in ((bob, "hosta"), (alice, "hostb")):
            screen.wait_for(re.compile(r"cannot connect to %s port \d+ \(TCP\): a firewall" % other),
                            timeout=BOTH_WAYS_LIMIT)
        for screen in (alice, bob):
            self.assertIsNone(callkit.window_text(screen, "root@hosta"))
            self.assertIsNone(callkit.window_text(screen, "root@hostb"))
            # No call could be made: after the report, a failing status.
            screen.send(" ")
            self.assertEqual(screen.wait_exit(15), 1)


if __name__ == "__main__":
    unittest.main()
