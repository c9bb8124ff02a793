"""A conference of three hosts: A talks to B, adds C from the main menu; by
import (A asks B to bring C in) and join (A tells C to connect to B), B and
C connect too, and everybody sees the other two typing."""

import unittest

import callkit
from callkit import VtScreen, wait_text, wait_window


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class Conference(unittest.TestCase):
    def setUp(self):
        self.net = callkit.Hosts(["hosta", "hostb", "hostc"])
        self.addCleanup(self.net.close)
        self.net.voctod("hosta", console=True)
        self.waiting = {}
        for host in ("hostb", "hostc"):
            console = self.net.voctod(host, debug=True, console=True)
            vt = self.net.murmo(host, ["ghost"], rows=30)
            callkit.wait_written(vt, "Ringing ghost...")
            console.wait_for(b"r_user +AUTO")
            self.waiting[host] = vt

    def test_three_parties_see_each_other(self):
        b, c = self.waiting["hostb"], self.waiting["hostc"]
        a = self.net.murmo("hosta", ["root@hostb"], rows=30)
        b.wait_for("Talk to root@hosta?")
        b.send("y")
        wait_window(a, "root@hostb")

        a.send(VtScreen.ESC)
        a.send("a")
        a.wait_for("Add Which User?")
        a.send("root@hostc\r")
        c.wait_for("Talk to root@hosta?")
        c.send("y")
        b.wait_for("Import root@hostc?")
        b.send("y")

        wait_window(a, "root@hostc")
        wait_window(b, "root@hostc")
        wait_window(c, "root@hosta")
        wait_window(c, "root@hostb")

        a.send("from a")
        b.send("from b")
        c.send("from c")
        for vt, others in ((a, "bc"), (b, "ac"), (c, "ab")):
            for o in others:
                wait_text(vt, "root@host" + o, "from " + o)


if __name__ == "__main__":
    unittest.main()
