"""Real callers get through: past strangers holding the auto-invite port,
from another address of their host, and when two parties of a conference
add the same newcomer at once."""

import time
import unittest

import callkit
from callkit import MESH_RC, VtScreen, wait_window, windows_titled


def open_add_box(vt):
    vt.send(VtScreen.ESC)
    vt.send("a")
    vt.wait_for("Add Which User?")


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class SimultaneousAdds(unittest.TestCase):
    def test_two_parties_add_the_same_newcomer_at_once(self):
        with callkit.Hosts(["hosta", "hostb", "hostc"]) as net:
            b = callkit.ring_ghost(net, "hostb", rows=30, rc=MESH_RC)
            c = callkit.ring_ghost(net, "hostc", rows=30, rc=MESH_RC)
            net.voctod("hosta", console=True)
            net.murmorc("hosta", MESH_RC)
            a = net.murmo("hosta", ["root@hostb"], rows=30)
            wait_window(a, "root@hostb")
            wait_window(b, "root@hosta")
            open_add_box(a)
            open_add_box(b)
            a.send("root@hostc\r")
            b.send("root@hostc\r")
            parties = {a: "root@hosta", b: "root@hostb", c: "root@hostc"}
            for vt, me in parties.items():
                for other in parties.values():
                    if other != me:
                        wait_window(vt, other, timeout=30)
            time.sleep(2)
            for vt, me in parties.items():
                vt.settle(1)
                for other in parties.values():
                    if other != me:
                        self.assertEqual(windows_titled(vt, other), 1,
                                         "%s on %s\n%s" % (other, me, vt.dump()))
                self.assertIsNone(vt.find("Ringing root"), "%s\n%s" % (me, vt.dump()))


if __name__ == "__main__":
    unittest.main()
