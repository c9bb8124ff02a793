"""murmo -s: a shell in the local window, typed into the conversation.

A runs ``murmo -s root@hostb`` on a 30 x 80 screen; B's murmo (24 x 60,
already up and ringing "ghost", so its auto-invite port is advertised)
accepts A's ring. B shows A's window smaller than A's own window, so A's
shell runs in a region of B's view of that window, bordered with '%' on
A's screen.
"""

import os
import re
import signal
import time
import unittest

import callkit
from callkit import ERASE, wait_text, window_text

A_TITLE = "Murmo version 3.0 (2)"   # A's own window on A's screen
# Its title while the shell runs: where the keys go.
A_SHELL = "Keys now go to sh; the conversation goes on until it exits"
A_ON_B = "root@hosta"           # A's window on B's screen


def region_border(vt):
    """True when A's own window shows a '%' region edge."""
    rows = window_text(vt, A_SHELL) or window_text(vt, A_TITLE) or []
    return any(re.search(r"%%%%", r) or r.rstrip().endswith("%") for r in rows)


def session_members(sid):
    """Processes of session sid that are not zombies."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if int(fields[3]) == sid and fields[0] != "Z":
            found.append(int(name))
    return found


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class ShellInTheLocalWindow(callkit.AutoCallTest):
    A_ARGS = ("-s", "root@hostb")
    A_SIZE = (30, 80)
    B_SIZE = (24, 60)

    def setUp(self):
        callkit.setenv(self, COMSPEC="/bin/sh")
        super().setUp()

    def run_on_a(self, line):
        self.a.send(line + "\r")

    def b_view_of_a(self):
        """Rows and columns of A's window on B's screen."""
        self.b.pump(0.1)
        return len(window_text(self.b, A_ON_B)), self.b.cols

    def test_output_region_and_size(self):
        a, b = self.a, self.b
        self.a.wait_until(region_border, 15, what="region border on A")

        self.run_on_a("echo hel''lo; stty size")
        wait_text(b, A_ON_B, re.compile(r"^hello$", re.M))
        wait_text(a, A_SHELL, re.compile(r"^hello(\s+%)?$", re.M))
        rows, cols = self.b_view_of_a()
        wait_text(b, A_ON_B, re.compile(r"^%d %d$" % (rows, cols), re.M))

        # The shell is told the terminal it runs on, and can read its entry.
        self.run_on_a('echo "term=$TERM"; infocmp -1 | grep -c "^murmo|"')
        wait_text(b, A_ON_B, re.compile(r"^term=murmo\n1$", re.M))

        # B's view of A's window shrinks: the shell is told.
        b.resize(20, 50)
        b.wait_until(lambda v: self.b_view_of_a()[1] == 50, 15, what="B resized")
        time.sleep(0.5)   # let A hear of B's new size before asking
        rows, cols = self.b_view_of_a()
        self.run_on_a("clear; stty size")
        wait_text(b, A_ON_B, re.compile(r"^%d %d$" % (rows, cols), re.M))

    def test_escape_and_ctrl_c_reach_the_shell(self):
        a, b = self.a, self.b
        self.run_on_a("stty raw -echo; echo re''ady; head -c 2 | od -An -c; stty sane")
        wait_text(b, A_ON_B, "ready")
        a.send(b"\x1b\x03")
        wait_text(b, A_ON_B, re.compile(r"033\s+003"))
        self.assertIsNone(a.find("Main Menu"))

        # Ctrl-C as the interrupt key: it stops the command, not murmo.
        self.run_on_a("sleep 1000")
        time.sleep(0.5)
        a.send(b"\x03")
        self.run_on_a("echo al''ive")
        wait_text(b, A_ON_B, re.compile(r"^alive", re.M))
        self.assertTrue(a.child.isalive())
        self.assertIsNone(a.find("Main Menu"))

    def test_exit_ends_the_mode(self):
        a, b = self.a, self.b
        self.a.wait_until(region_border, 15, what="region border on A")
        self.run_on_a("exit")
        # A notice in the local window, not an error box.
        a.wait_for("[command shell terminated]", timeout=15)
        self.assertIsNone(a.find("Murmo Error"))
        a.wait_until(lambda v: not region_border(v), 10, what="region to end on A")
        # The title row gives up the notice with the mode.
        self.assertIsNotNone(window_text(a, A_TITLE))

        # The flags are back to the defaults on both sides: the erase key is
        # applied again, not shown raw.
        a.send("\rxyz" + ERASE.decode())
        wait_text(b, A_ON_B, re.compile(r"^xy$", re.M))
        wait_text(a, A_TITLE, re.compile(r"^xy$", re.M))
        self.assertTrue(a.child.isalive())

    def test_no_shell_left_after_murmo_ends(self):
        # A shell that ignores the hang-up, busy with a command that
        # ignores it too.
        a = self.a
        self.run_on_a("trap '' HUP; echo pid=$$; sleep 1000")
        wait_text(a, A_SHELL, re.compile(r"^pid=\d+", re.M))
        pid = int(re.search(r"^pid=(\d+)", "\n".join(window_text(a, A_SHELL)), re.M).group(1))
        self.assertTrue(session_members(pid))

        # The terminal hangs up: murmo ends with status 3 and takes the
        # shell and its command with it.
        os.kill(a.child.pid, signal.SIGHUP)
        self.assertEqual(a.wait_exit(15), 3)
        deadline = time.monotonic() + 10
        while session_members(pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(session_members(pid), [])


if __name__ == "__main__":
    unittest.main()
