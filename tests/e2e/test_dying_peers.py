"""Peers and daemons that die. A is talking with B (both murmo) when a
third party dies: a peer of murmo's kind killed during the handshake, in
the middle of a packet or mid-conversation (a fake peer, and a real murmo
in a three-party conference); A loses only that party's window, and A and
B go on talking. voctod killed and restarted under a conversation leaves
it running and serves the next call; stray and forged datagrams on
murmo's daemon sockets are skipped."""

import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

import callkit
import fakepeer
import talkmsg
from callkit import VtScreen, wait_gone, wait_text, wait_window

FAKEPEER = os.path.join(os.path.dirname(os.path.abspath(fakepeer.__file__)), "fakepeer.py")
ANNOUNCED = b"vocto: connection requested by root@hosta."


def dismiss_errors(vt):
    """Closes the error box, if one shows, with the escape key."""
    if vt.find("Murmo Error"):
        vt.send(VtScreen.ESC)
        vt.wait_until(lambda v: not v.find("Murmo Error"), what="error box to close")


class Conversation(unittest.TestCase):
    """A (hosta) and B (hostb) talking; hostc has voctod too, unless the
    class says otherwise."""

    hosts = ["hosta", "hostb", "hostc"]
    voctod_on_c = True

    def setUp(self):
        self.net = callkit.Hosts(self.hosts)
        self.addCleanup(self.net.close)
        self.voctod_a = self.net.voctod("hosta", console=True)
        if self.voctod_on_c:
            self.console_c = self.net.voctod("hostc", debug=True, console=True)
        self.b = callkit.ring_ghost(self.net, "hostb", rows=30)
        self.a = callkit.answered_call(self.net, self.b, a_size=(30, 80))

    def ring_ghost_on_c(self):
        """murmo on hostc ringing "ghost" (as ring_ghost, on the daemon
        already there): returns its screen once its auto-invitation is in."""
        c = self.net.murmo("hostc", ["ghost"], rows=30)
        callkit.wait_written(c, "Ringing ghost...")
        self.console_c.wait_for(b"r_user +AUTO")
        return c

    def assert_still_talking(self, word):
        a, b = self.a, self.b
        dismiss_errors(a)
        a.send(" a-" + word)
        wait_text(b, "root@hosta", "a-" + word)
        b.send(" b-" + word)
        wait_text(a, "root@hostb", "b-" + word)

    def add_user(self, vt, address):
        vt.send(VtScreen.ESC)
        vt.send("a")
        vt.wait_for("Add Which User?")
        vt.send(address + "\r")


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class DyingFakePeer(Conversation):
    def fake_peer(self, stage):
        """A adds root@hostc; the fake peer on hostc answers up to stage."""
        self.add_user(self.a, "root@hostc")
        self.console_c.wait_for(ANNOUNCED)
        proc = self.net["hostc"].popen([sys.executable, FAKEPEER, self.net["hosta"].addr, stage],
                                       stdout=subprocess.PIPE, text=True)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.assertEqual(proc.stdout.readline().strip(), "ready")
        # A has read the edit characters and opened the window.
        wait_window(self.a, "root@hostc")
        return proc

    def test_killed_at_each_stage(self):
        a, b = self.a, self.b
        for stage in ("handshake", "packet", "conversation"):
            with self.subTest(stage=stage):
                proc = self.fake_peer(stage)
                if stage != "handshake":
                    wait_text(a, "root@hostc", "fake here")
                    # B is asked to bring the newcomer in too; it declines.
                    b.wait_for("Import root@hostc?")
                    b.send("n")
                    b.wait_until(lambda v: not v.find("Import root@hostc?"),
                                 what="question to close")
                proc.send_signal(signal.SIGKILL)
                proc.wait()
                wait_gone(a, "root@hostc")
                self.assertIsNotNone(callkit.window_text(a, "root@hostb"))
                self.assertIsNone(callkit.window_text(b, "root@hostc"))
                self.assert_still_talking(stage)


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class DyingConferenceMember(Conversation):
    def test_member_killed_mid_conversation(self):
        a, b = self.a, self.b
        c = self.ring_ghost_on_c()
        self.add_user(a, "root@hostc")
        c.wait_for("Talk to root@hosta?")
        c.send("y")
        b.wait_for("Import root@hostc?")
        b.send("y")
        for vt, others in ((a, "bc"), (b, "ac"), (c, "ab")):
            for o in others:
                wait_window(vt, "root@host" + o)
        c.send("from c")
        wait_text(a, "root@hostc", "from c")
        wait_text(b, "root@hostc", "from c")

        c.pump(0)
        os.kill(c.child.pid, signal.SIGKILL)
        wait_gone(a, "root@hostc")
        wait_gone(b, "root@hostc")
        self.assert_still_talking("after")


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class RestartedDaemon(Conversation):
    def test_conversation_survives_and_next_call_works(self):
        a, b = self.a, self.b
        c = self.ring_ghost_on_c()

        self.voctod_a.proc.kill()
        self.voctod_a.proc.wait()
        self.assert_still_talking("down")
        self.net.voctod("hosta", console=True)
        self.assert_still_talking("up")

        # A's next invitation is left at the new daemon, where C finds it.
        self.add_user(a, "root@hostc")
        c.wait_for("Talk to root@hosta?")
        c.send("y")
        wait_window(a, "root@hostc")
        wait_window(c, "root@hosta")
        b.wait_for("Import root@hostc?")
        b.send("n")
        c.send("new call")
        wait_text(a, "root@hostc", "new call")
        self.assert_still_talking("after")


def udp_ports(host):
    """Local ports of the UDP sockets in the host's namespace."""
    out = host.run(["cat", "/proc/net/udp"], capture_output=True, text=True).stdout
    return {int(line.split()[1].split(":")[1], 16) for line in out.splitlines()[1:]}


class SlowDaemon:
    """A talk daemon on hostc that takes its time: for every request it
    first has forgeries sent to the requester's socket, then answers (a
    LOOK_UP with NOT_HERE, anything else with SUCCESS)."""

    def __init__(self, host, forge):
        self.sock = host.socket()
        self.sock.bind((host.addr, 518))
        self.forge = forge
        self.types = []
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                data, _ = self.sock.recvfrom(128)
            except OSError:
                return
            if len(data) != talkmsg.REQUEST_SIZE:
                continue
            type_ = data[1]
            self.types.append(type_)
            ctl = (socket.inet_ntoa(data[28:32]), struct.unpack("!H", data[26:28])[0])
            self.forge(type_, ctl)
            time.sleep(0.3)
            code = talkmsg.NOT_HERE if type_ == talkmsg.LOOK_UP else talkmsg.SUCCESS
            self.sock.sendto(struct.pack("!BBBBI", 1, type_, code, 0, 0) + bytes(16), ctl)

    def close(self):
        self.sock.close()


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class ForgedDatagrams(Conversation):
    hosts = ["hosta", "hostb", "hostc", "hostd"]
    voctod_on_c = False

    def setUp(self):
        super().setUp()
        hostc, hostd = self.net["hostc"], self.net["hostd"]
        # Where a forged invitation would send A.
        self.trap = hostd.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.trap.bind((hostd.addr, 0))
        self.trap.listen(5)
        self.addCleanup(self.trap.close)
        self.forgers = [hostd.socket(), hostd.socket(), hostc.socket()]
        self.forgers[0].bind((hostd.addr, 0))
        self.forgers[1].bind((hostd.addr, 518))   # a daemon's port, the wrong host
        self.forgers[2].bind((hostc.addr, 0))     # the right host, the wrong port
        for f in self.forgers:
            self.addCleanup(f.close)

    def forge(self, type_, to):
        """Garbage and answers that would send A to the trap."""
        trap_host, trap_port = self.trap.getsockname()
        fake = talkmsg.pack_addr(trap_host, trap_port)
        for other in {type_, talkmsg.LOOK_UP}:
            answer = struct.pack("!BBBBI", 1, other, talkmsg.SUCCESS, 0, 77) + fake
            for f in self.forgers:
                f.sendto(answer, to)
        self.forgers[0].sendto(b"\x01", to)
        self.forgers[0].sendto(bytes([1, type_]) * 100, to)

    def test_forgeries_are_skipped(self):
        a = self.a
        daemon = SlowDaemon(self.net["hostc"], self.forge)
        self.addCleanup(daemon.close)
        # Stray datagrams wait on A's idle daemon sockets.
        ports = udp_ports(self.net["hosta"]) - {518}
        self.assertEqual(len(ports), 2)
        for port in ports:
            self.forge(talkmsg.LOOK_UP, (self.net["hosta"].addr, port))

        self.add_user(a, "root@hostc")
        deadline = time.monotonic() + 30
        while talkmsg.ANNOUNCE not in daemon.types and time.monotonic() < deadline:
            a.pump(0.1)
        self.assertIn(talkmsg.ANNOUNCE, daemon.types)   # rung: nobody had invited A
        self.trap.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            self.trap.accept()
        self.assertIsNone(callkit.window_text(a, "root@hostc"))
        self.assert_still_talking("forged")


if __name__ == "__main__":
    unittest.main()
