"""Real callers get through: past a stranger holding the auto-invite port,
from another address of their host, to one of two calls to one login name,
and when two parties of a conference add the same newcomer at once."""

import os
import re
import select
import socket
import subprocess
import sys
import threading
import time
import unittest

import callkit
import markerpeer
import talkmsg
from callkit import MESH_RC, VtScreen, wait_text, wait_window, windows_titled

MARKERPEER = os.path.join(os.path.dirname(os.path.abspath(markerpeer.__file__)), "markerpeer.py")
# The marker peer types every 0.5 s: a gap of 1.5 s between two markers on
# screen means one was a second late.
MARKER_GAP = 1.5
QUESTION_LIMIT = 1.0   # seconds from the caller's ring to the callee's question
SILENT = 8             # connections the stranger holds on the auto-invite port


class Stranger:
    """Holds SILENT connections to `where` from `host`, sending nothing, and
    opens a new one whenever the other side closes one."""

    def __init__(self, host, where):
        self.host, self.where = host, where
        self.stop = threading.Event()
        self.opened = 0
        self.socks = [self.connect() for _ in range(SILENT)]
        self.thread = threading.Thread(target=self.hold, daemon=True)
        self.thread.start()

    def connect(self):
        s = self.host.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.connect(self.where)
        self.opened += 1
        return s

    def hold(self):
        while not self.stop.is_set():
            ready, _, _ = select.select(self.socks, [], [], 0.1)
            for s in ready:
                try:
                    gone = s.recv(16) == b""
                except OSError:
                    gone = True
                if gone:
                    s.close()
                    self.socks[self.socks.index(s)] = self.connect()

    def close(self):
        self.stop.set()
        self.thread.join(5)
        for s in self.socks:
            s.close()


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


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class StrangerOnTheAutoInvitePort(unittest.TestCase):
    """B (hostb) talks with a marker peer on hostc; a stranger on hoste holds
    silent connections on B's auto-invite port while A (hosta) calls B."""

    def last_marker(self, vt):
        text = "\n".join(callkit.window_text(vt, "root@hostc") or [])
        found = [int(n) for n in re.findall(r"m(\d+)", text)]
        return max(found) if found else 0

    def test_real_caller_is_asked_at_once(self):
        net = callkit.Hosts(["hosta", "hostb", "hostc", "hoste"])
        self.addCleanup(net.close)
        net.voctod("hosta", console=True)
        net.voctod("hostb", console=True)
        net.voctod("hostc", console=True)
        b = net.murmo("hostb", ["root@hostc"], rows=30)
        callkit.wait_written(b, "Ringing root...")
        peer = net["hostc"].popen([sys.executable, MARKERPEER, net["hostb"].addr],
                                  stdout=subprocess.PIPE, text=True)
        self.assertEqual(peer.stdout.readline().strip(), "ready")
        wait_text(b, "root@hostc", "m2")

        with talkmsg.Client(net["hoste"].addr, sock=net["hoste"].socket()) as c:
            req = talkmsg.request(talkmsg.LOOK_UP, "+AUTO", "root", ctl_addr=c.ctl_addr)
            found = c.exchange(req, (net["hostb"].addr, 518))
        self.assertEqual(found.answer, talkmsg.SUCCESS)
        stranger = Stranger(net["hoste"], (found.host, found.port))
        self.addCleanup(stranger.close)

        # The markers keep coming throughout, each within a second.
        last, since, worst = self.last_marker(b), time.monotonic(), 0.0
        def markers():
            nonlocal last, since, worst
            n = self.last_marker(b)
            t = time.monotonic()
            if n > last:
                last, since = n, t
            worst = max(worst, t - since)

        end = time.monotonic() + 3   # the stranger alone for a while
        while time.monotonic() < end:
            b.pump(0.05)
            markers()
        a = net.murmo("hosta", ["root@hostb"])
        a.wait_until(lambda v: callkit.ever_written(v, "Ringing root..."), 10, what="A ringing")
        rung = time.monotonic()
        while not b.find("Talk to root@hosta?"):
            self.assertLess(time.monotonic() - rung, 10, "no question\n%s" % b.dump())
            b.pump(0.02)
            markers()
        asked = time.monotonic() - rung
        self.assertLess(asked, QUESTION_LIMIT, "asked after %.2f s" % asked)
        b.send("y")
        end = time.monotonic() + 3
        while time.monotonic() < end:
            b.pump(0.05)
            markers()
        wait_window(a, "root@hostb")
        self.assertLess(worst, MARKER_GAP, "a marker waited %.1f s\n%s" % (worst, b.dump()))
        self.assertGreater(stranger.opened, SILENT)   # murmo kept closing them


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class CalleeCheck(unittest.TestCase):
    """The callee's connection to A's listening socket is accepted when it
    comes from the host called, by any of its addresses."""

    def second_address(self, net, name):
        """Gives host `name` a second address, named like the host in every
        hosts file; returns it."""
        host = net[name]
        second = ".".join(host.addr.split(".")[:3] + ["200"])
        subprocess.run(["ip", "-n", host.ns, "addr", "add", second + "/24", "dev", "eth0"],
                       check=True)
        for h in net.net.hosts.values():
            with open("/etc/netns/%s/hosts" % h.ns, "a") as f:
                f.write("%s\t%s\n" % (second, name))
        return second

    def connect_from(self, host, source):
        """TCP connections that `host` opens to its network leave from
        `source` (its talk daemon still answers from its first address)."""
        subnet = ".".join(host.addr.split(".")[:3] + ["0"]) + "/24"
        for argv in (["route", "add", subnet, "dev", "eth0", "src", source, "table", "100"],
                     ["rule", "add", "ipproto", "tcp", "table", "100"]):
            subprocess.run(["ip", "-n", host.ns] + argv, check=True)

    def test_callees_from_any_of_their_addresses(self):
        cases = [
            ("by name, from the first address", "hostb", False),
            ("by name, from the second address", "hostb", True),
            ("by address, from the second address", None, True),
        ]
        for what, called, from_second in cases:
            with self.subTest(what), callkit.Hosts(["hosta", "hostb"]) as net:
                net.voctod("hosta", console=True)
                second = self.second_address(net, "hostb")
                b = callkit.ring_ghost(net, "hostb")
                if from_second:
                    self.connect_from(net["hostb"], second)
                target = "root@" + (called or net["hostb"].addr)
                a = net.murmo("hosta", [target])
                b.wait_for("Talk to root@hosta?", timeout=20)
                b.send("y")
                wait_window(a, target)
                wait_window(b, "root@hosta")
                a.send("across")
                wait_text(b, "root@hosta", "across")
                self.assertFalse(callkit.ever_written(a, "Refused a connection"))

    def test_two_calls_to_one_login_name(self):
        with callkit.Hosts(["hosta", "hostb", "hostc"]) as net:
            net.voctod("hosta", console=True)
            b = callkit.ring_ghost(net, "hostb")
            c = callkit.ring_ghost(net, "hostc")
            a = net.murmo("hosta", ["root@hostb", "root@hostc"], rows=30)
            for vt in (b, c):
                vt.wait_for("Talk to root@hosta?", timeout=20)
                vt.send("y")
            for vt, title in ((a, "root@hostb"), (a, "root@hostc"), (b, "root@hosta"),
                              (c, "root@hosta")):
                wait_window(vt, title, timeout=30)
            self.assertFalse(callkit.ever_written(a, "Refused a connection"))


if __name__ == "__main__":
    unittest.main()
