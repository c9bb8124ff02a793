"""The standard two-party talk program through voctod on test hosts."""

import os
import shutil
import subprocess
import time
import unittest

import netns
from console_reader import ConsoleReader

VOCTOD = os.environ.get("VOCTOD_BIN", "")
TALK = shutil.which("talk")


class Terminal:
    """A talk program in a pseudo-terminal, with its screen as a person sees it."""

    def __init__(self, child):
        import pyte
        self.child = child
        self.screen = pyte.Screen(80, 24)
        self.stream = pyte.ByteStream(self.screen)

    def text(self):
        return "\n".join(self.screen.display)

    def wait_for(self, text, timeout=15):
        import pexpect
        deadline = time.monotonic() + timeout
        while text not in self.text():
            if time.monotonic() > deadline:
                raise AssertionError("%r not on the screen:\n%s" % (text, self.text()))
            try:
                self.stream.feed(self.child.read_nonblocking(4096, timeout=0.2))
            except pexpect.TIMEOUT:
                pass

    def type(self, text):
        for ch in text:   # talk reads the keyboard a character at a time
            self.child.send(ch)


@unittest.skipUnless(TALK, "the talk program is not installed")
@unittest.skipUnless(netns.have_root() and os.access(VOCTOD, os.X_OK),
                     "needs root and VOCTOD_BIN")
class TalkInteropTest(unittest.TestCase):
    def setUp(self):
        self.callee = "mt%d" % (os.getpid() % 100000)
        subprocess.run(["useradd", "-M", "-s", "/bin/sh", self.callee], check=True)
        self.addCleanup(subprocess.run, ["userdel", self.callee])
        self.net = netns.Network(["alpha", "beta"])
        self.addCleanup(self.net.close)
        self.consoles = {}
        for host in self.net.hosts.values():
            daemon = host.popen([VOCTOD, "-c"], stdout=subprocess.PIPE)
            self.consoles[host.name] = ConsoleReader(daemon)
            self.consoles[host.name].wait_for(b"started on port:518\n")

    def talk(self, host, user, argv):
        prefix = [] if user == "root" else ["runuser", "-u", user, "--"]
        return Terminal(host.spawn(prefix + [TALK, *argv]))

    def test_call_announced_answered_and_connected(self):
        for caller_host, callee_host in (("alpha", "alpha"), ("alpha", "beta")):
            with self.subTest(caller=caller_host, callee=callee_host):
                caller_h, callee_h = self.net[caller_host], self.net[callee_host]
                console = self.consoles[callee_host]
                shown_before = console.data.count(b"requested by")

                caller = self.talk(caller_h, "root", ["%s@%s" % (self.callee, callee_host)])
                console.wait_for(b"vocto: connection requested by root@%s." % caller_host.encode())
                block = console.data[console.data.rindex(b"\a\r\n"):]
                self.assertIn(b"vocto: respond with:  vocto root@%s" % caller_host.encode(), block)
                self.assertEqual(console.data.count(b"requested by"), shown_before + 1)

                callee = self.talk(callee_h, self.callee, ["root@%s" % caller_host])
                caller.wait_for("[Connection established]")
                callee.wait_for("[Connection established]")
                caller.type("hello from root\r")
                callee.wait_for("hello from root")
                callee.type("hello back\r")
                caller.wait_for("hello back")
                caller.child.close(force=True)
                callee.child.close(force=True)


if __name__ == "__main__":
    unittest.main()
