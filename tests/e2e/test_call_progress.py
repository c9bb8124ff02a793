"""The local window's message while calls go on: the call shows at once,
also when the callee's host answers nothing, and never names a call that is
gone."""

import time
import unittest

import callkit
import preflight

preflight.require("iptables")

SHOW_LIMIT = 3.0   # seconds; before, nothing showed for the 20 s of the probe
SILENT = "no answer from the talk daemon on hostb (UDP ports 518 and 517"


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class CallProgress(unittest.TestCase):
    def setUp(self):
        # hostb runs a daemon that cannot be reached: its talk ports drop
        # every datagram, so the probe waits out all its time-outs.
        self.net = callkit.Hosts(["hosta", "hostb", "hostc", "hostd"])
        self.addCleanup(self.net.close)
        self.net.voctod("hosta")
        self.net.voctod("hostc", console=True)   # announcements succeed
        hostb = self.net["hostb"]
        for port in ("517", "518"):
            hostb.run(["iptables", "-A", "INPUT", "-p", "udp", "--dport", port, "-j", "DROP"],
                      check=True)

    def assert_shows_soon(self, vt, text):
        start = time.monotonic()
        vt.wait_for(text, timeout=SHOW_LIMIT + 2)
        self.assertLess(time.monotonic() - start, SHOW_LIMIT, text)

    def test_silent_host_from_the_command_line_and_the_menu(self):
        for how in ("command line", "menu"):
            with self.subTest(how=how):
                if how == "menu":
                    a = self.net.murmo("hosta", ["root@hostc"])
                    a.wait_for("[Ringing root...]")
                    callkit.add_user(a, "root@hostb")
                else:
                    # root at hostc, rung while hostb's call goes on, keeps
                    # A running
                    a = self.net.murmo("hosta", ["root@hostb", "root@hostc"])
                self.assert_shows_soon(a, "[Calling root@hostb...; ringing root...]")
                # Typing goes on while the daemons are asked.
                a.send("typed meanwhile")
                self.assert_shows_soon(a, "typed meanwhile")
                self.assertFalse(a.find(SILENT))
                # The probe gives up: the message says what happened and
                # that A now waits; the call it named is gone.
                a.wait_for(SILENT, timeout=40)
                if how == "menu":
                    # the same outcome is also reported in a box; close it
                    a.send(callkit.VtScreen.ESC)
                callkit.wait_written(a, "[" + SILENT + "): is it running", timeout=10)
                self.assertNotIn("alling", "\n".join(a.text_rows()))
                a.close()

    def test_message_follows_each_call(self):
        # hostd has no daemon (answered at once); root at hostc is rung by
        # its daemon and nobody answers.
        a = self.net.murmo("hosta", ["root@hostd", "root@hostc"])
        callkit.wait_written(a, "[No talk daemon on hostd (UDP ports 518 and 517 closed); ringing",
                             timeout=10)


if __name__ == "__main__":
    unittest.main()
