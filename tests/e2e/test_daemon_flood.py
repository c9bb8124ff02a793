"""A flooded daemon: a second address of hub itself (only hub's own users
may leave invitations) leaves 100,000 distinct invitations at hub's
voctod while another host calls hub's user through the same daemon. The
call connects, LOOK_UPs from a third host keep being answered, and the
daemon's table stays bounded (the flooding address loses its own oldest
entries). The LOOK_UP round trips and the daemon's memory are printed;
only the memory is checked, against a generous bound."""

import os
import subprocess
import sys
import unittest

import callkit
import floodgen
import talkmsg
from callkit import wait_text, wait_window

FLOOD = 100000
RATE = 10000   # a second: the flood lasts about ten seconds
FLOODGEN = os.path.join(os.path.dirname(os.path.abspath(floodgen.__file__)), "floodgen.py")


def memory_kb(pid):
    """VmRSS and VmHWM of a process, in kB."""
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()[0] if value.split() else "0"
    return int(fields["VmRSS"]), int(fields["VmHWM"])


def sanitized(path):
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class FloodedDaemon(unittest.TestCase):
    def setUp(self):
        # The sanitizer holds freed memory back; keep that small here.
        asan = [o for o in os.environ.get("ASAN_OPTIONS", "").split(":") if o]
        os.environ["ASAN_OPTIONS"] = ":".join(asan + ["quarantine_size_mb=1"])
        self.net = callkit.Hosts(["hub", "caller", "prober"])
        self.addCleanup(self.net.close)
        self.hub = self.net["hub"]
        self.net.voctod("hub", console=True)
        self.net.voctod("caller", console=True)
        self.daemon = (self.hub.addr, 518)
        self.voctod_pid = self.net.consoles["hub"].proc.pid
        self.ask = talkmsg.Client(self.net["prober"].addr, sock=self.net["prober"].socket())
        self.addCleanup(self.ask.close)

    def look_up(self, l_user, r_user):
        req = talkmsg.request(talkmsg.LOOK_UP, l_user, r_user, ctl_addr=self.ask.ctl_addr)
        ans = self.ask.exchange(req, self.daemon)
        self.assertIsNotNone(ans, "no answer to LOOK_UP %s %s" % (l_user, r_user))
        return ans.answer

    def test_call_connects_during_flood(self):
        b = self.net.murmo("hub", ["ghost"])
        callkit.wait_written(b, "Ringing ghost...")
        # hub's user is waiting behind its auto-invitation.
        b.wait_until(lambda v: self.look_up("+AUTO", callkit.USER) == talkmsg.SUCCESS, 15,
                     what="auto-invitation at hub")
        rss_before, _ = memory_kb(self.voctod_pid)

        prober = self.net["prober"].popen([sys.executable, FLOODGEN, "probe", self.hub.addr],
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                          text=True)
        parts = self.hub.addr.split(".")
        flooder = ".".join(parts[:3] + ["200"])
        subprocess.run(["ip", "-n", self.hub.ns, "addr", "add", flooder + "/24", "dev", "eth0"],
                       check=True)
        flood = self.hub.popen(
            [sys.executable, FLOODGEN, "flood", self.hub.addr, str(FLOOD), str(RATE), flooder],
            stdout=subprocess.PIPE, text=True)
        try:
            a = self.net.murmo("caller", ["root@hub"])
            b.wait_for("Talk to root@caller?", timeout=30)
            b.send("y")
            wait_window(a, "root@hub", timeout=30)
            wait_window(b, "root@caller", timeout=30)
            a.send("through the flood")
            wait_text(b, "root@caller", "through the flood")
            out, _ = flood.communicate(timeout=120)
            probes, _ = prober.communicate(timeout=30)
        finally:
            for proc in (flood, prober):
                if proc.poll() is None:
                    proc.kill()
        sent, answered, seconds = (float(w) for w in out.split()[1::2])
        rss_after, hwm = memory_kb(self.voctod_pid)
        sys.stderr.write("\nflood: sent %d answered %d in %.2f s; LOOK_UP %s; voctod VmRSS "
                         "%d kB before, %d kB after, VmHWM %d kB\n"
                         % (sent, answered, seconds, probes.strip(), rss_before, rss_after, hwm))

        self.assertEqual(sent, FLOOD)
        self.assertGreater(answered, FLOOD * 0.9)
        # Answered at all, each within the prober's two seconds.
        self.assertRegex(probes, r"^n [1-9]\d* .* lost 0$")

        # The flooding host's oldest invitations gave way to its newest;
        # the others' entries stayed.
        self.assertEqual(self.look_up("u0", "flood"), talkmsg.NOT_HERE)
        self.assertEqual(self.look_up("u%d" % (FLOOD - 1), "flood"), talkmsg.SUCCESS)
        self.assertEqual(self.look_up("+AUTO", callkit.USER), talkmsg.SUCCESS)
        # A table of 100,000 entries needs some 20 MB; the bound keeps it
        # near 4 MB. The sanitizer's own bookkeeping blurs the figure.
        if not sanitized(callkit.VOCTOD):
            self.assertLess(hwm - rss_before, 12 * 1024)

        # The conversation goes on after the flood.
        b.send("still here")
        wait_text(a, "root@hub", "still here")


if __name__ == "__main__":
    unittest.main()
