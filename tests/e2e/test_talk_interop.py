"""The standard two-party talk program through voctod on test hosts."""

import os
import shutil
import unittest

import callkit
import netns
import preflight
from callkit import start_voctod
from vtscreen import VtScreen

preflight.require("talk")

VOCTOD = os.environ.get("VOCTOD_BIN", "")
TALK = shutil.which("talk")


@unittest.skipUnless(netns.have_root() and os.access(VOCTOD, os.X_OK),
                     "needs root and VOCTOD_BIN")
class TalkInteropTest(unittest.TestCase):
    def setUp(self):
        self.net = netns.Network(["alpha", "beta"])
        self.addCleanup(self.net.close)
        user = self.net.add_user("mt")   # known on the hosts only
        self.callee, self.uid = user.pw_name, user.pw_uid
        self.consoles = {}
        for host in self.net.hosts.values():
            _, self.consoles[host.name] = start_voctod(host, ["-c"])

    def talk(self, host, user, argv):
        """talk in a 24 x 80 pseudo-terminal, as the person sees it."""
        prefix = [] if user == "root" else [
            "setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.uid, "--clear-groups"]
        vt = VtScreen(host.command(prefix + [TALK, *argv]), rows=24, cols=80)
        self.addCleanup(vt.close)
        return vt

    def test_call_announced_answered_and_connected(self):
        for caller_host, callee_host in (("alpha", "alpha"), ("alpha", "beta")):
            with self.subTest(caller=caller_host, callee=callee_host):
                caller_h, callee_h = self.net[caller_host], self.net[callee_host]
                console = self.consoles[callee_host]
                shown_before = console.data.count(b"requested by")

                caller = self.talk(caller_h, "root", ["%s@%s" % (self.callee, callee_host)])
                console.wait_for(b"vocto: connection requested by root@%s." % caller_host.encode())
                block = console.data[console.data.rindex(b"\a\r\n"):]
                command = callkit.respond_command(block, "root@%s" % caller_host)
                self.assertTrue(command and callkit.runnable(command), block)
                self.assertEqual(console.data.count(b"requested by"), shown_before + 1)

                callee = self.talk(callee_h, self.callee, ["root@%s" % caller_host])
                caller.wait_for("[Connection established]", timeout=15)
                callee.wait_for("[Connection established]", timeout=15)
                caller.send_each("hello from root\r")
                callee.wait_for("hello from root", timeout=15)
                callee.send_each("hello back\r")
                caller.wait_for("hello back", timeout=15)
                caller.close()
                callee.close()


if __name__ == "__main__":
    unittest.main()
