"""murmo never freezes for a stranger or a peer. A (hosta) talks with a
connected peer on hostc that types a marker every half second; while
strangers and peers misbehave, each marker must reach A's screen within a
few seconds (a frozen murmo took 20 s to minutes), and the conversation
goes on. hostb runs voctod (console mode: every callee accepted), hostd runs no talk
daemon at all, hoste is a stranger's host."""

import os
import re
import socket
import subprocess
import sys
import threading
import time
import unittest

import callkit
import markerpeer
import preflight
import talkmsg

preflight.require("iptables")

MARKERPEER = os.path.join(os.path.dirname(os.path.abspath(markerpeer.__file__)), "markerpeer.py")
ANNOUNCED = b"process_request: announce: success"
MARKER_GAP = 4.0   # seconds a marker may take to show; the faults took 20 s or more


class Freeze(unittest.TestCase):
    def setUp(self):
        self.net = callkit.Hosts(["hosta", "hostb", "hostc", "hostd", "hoste"])
        self.addCleanup(self.net.close)
        self.net.voctod("hosta", console=True)
        self.console_b = self.net.voctod("hostb", debug=True, console=True)
        self.console_c = self.net.voctod("hostc", debug=True, console=True)

    def start(self, joins=0, join_host=""):
        """A calls root@hostc, where the marker peer answers."""
        self.a = self.net.murmo("hosta", ["root@hostc"], rows=30)
        callkit.wait_written(self.a, "Ringing root...")
        argv = [sys.executable, MARKERPEER, self.net["hosta"].addr]
        if joins:
            argv += [str(joins), join_host]
        env = dict(os.environ)
        self.peer = self.net["hostc"].popen(argv, stdout=subprocess.PIPE, text=True, env=env)
        self.assertEqual(self.peer.stdout.readline().strip(), "ready")
        callkit.wait_text(self.a, "root@hostc", "m2")

    def last_marker(self):
        text = "\n".join(callkit.window_text(self.a, "root@hostc") or [])
        found = [int(n) for n in re.findall(r"m(\d+)", text)]
        return max(found) if found else 0

    def assert_markers_flow(self, seconds, during=None):
        """Markers keep coming for `seconds`, each within MARKER_GAP."""
        if during:
            threading.Thread(target=during, daemon=True).start()
        end = time.monotonic() + seconds
        last, since = self.last_marker(), time.monotonic()
        while time.monotonic() < end:
            self.a.pump(0.2)
            n = self.last_marker()
            if n > last:
                last, since = n, time.monotonic()
            self.assertLess(time.monotonic() - since, MARKER_GAP,
                            "no marker after m%d for %.1f s\n%s"
                            % (last, time.monotonic() - since, self.a.dump()))

    def add_user(self, address):
        self.a.send(callkit.VtScreen.ESC)
        self.a.send("a")
        self.a.wait_for("Add Which User?")
        self.a.send(address + "\r")

    def dismiss_errors(self):
        self.a.pump(0.2)
        while self.a.find("Murmo Error"):
            # One Escape at a time: a second one sent before the first has
            # been decided would open the main menu.
            self.a.send(callkit.VtScreen.ESC)
            self.a.wait_until(lambda v: not v.find("Murmo Error"), 5, what="the error box to close")

    def look_up(self, host, l_user, r_user, daemon_host="hosta"):
        """A LOOK_UP at daemon_host's voctod from `host`: (addr, port) found."""
        with talkmsg.Client(self.net[host].addr, sock=self.net[host].socket()) as c:
            req = talkmsg.request(talkmsg.LOOK_UP, l_user, r_user, ctl_addr=c.ctl_addr)
            ans = c.exchange(req, (self.net[daemon_host].addr, 518))
            self.assertEqual(ans.answer, talkmsg.SUCCESS)
            return ans.host, ans.port

    def stream_from(self, host, where):
        s = self.net[host].socket(socket.AF_INET, socket.SOCK_STREAM)
        s.connect(where)
        self.addCleanup(s.close)
        return s

    def trickle(self, sock, data, interval):
        def run():
            for b in data:
                try:
                    sock.send(bytes([b]))
                except OSError:
                    return
                time.sleep(interval)
        return run

    def test_silent_and_trickling_callers_on_the_auto_invite_port(self):
        self.start()
        port = self.look_up("hoste", "+AUTO", "root")
        silent = [self.stream_from("hoste", port) for _ in range(5)]
        trickler = self.stream_from("hoste", port)
        notice = bytes([0x85]) + bytes(77)
        self.assert_markers_flow(10, during=self.trickle(trickler, notice, 1.0))
        callkit.wait_written(self.a, "An auto-invite caller sent no notice in time")
        for s in silent + [trickler]:
            s.settimeout(2)
            self.assertEqual(s.recv(10), b"")   # dropped at their deadline

    def test_trickling_answer_to_an_invitation(self):
        self.start()
        self.add_user("root@hostb")
        self.console_b.wait_for(ANNOUNCED)
        conn = self.stream_from("hostb", self.look_up("hostb", "root", "root"))
        record = b"\xfe\x15\x17" + bytes(64)
        self.assert_markers_flow(10, during=self.trickle(conn, record, 1.0))
        callkit.wait_written(self.a, "root@hostb did not complete the connection")
        callkit.wait_text(self.a, "root@hostc", "m%d" % (self.last_marker() + 2))

    def test_auto_invitation_at_a_port_that_drops_syns(self):
        hostb = self.net["hostb"]
        # root's port (the daemon takes an auto-invitation only for a
        # listening port of its user), whose SYNs are dropped.
        port = hostb.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(port.close)
        port.bind((hostb.addr, 4444))
        port.listen()
        hostb.run(["iptables", "-A", "INPUT", "-p", "tcp", "--dport", "4444", "-j", "DROP"],
                  check=True)
        with talkmsg.Client(hostb.addr, sock=hostb.socket()) as c:
            req = talkmsg.request(talkmsg.LEAVE_INVITE, "root", "+AUTO", ctl_addr=c.ctl_addr,
                                  addr=(hostb.addr, 4444))
            self.assertEqual(c.exchange(req, (hostb.addr, 518)).answer, talkmsg.SUCCESS)
        self.start()
        self.add_user("root@hostb")
        self.assert_markers_flow(8)
        # The notice could not be delivered: the callee is announced instead.
        self.console_b.wait_for(ANNOUNCED, timeout=10)

    def test_joins_and_calls_to_a_host_without_a_daemon(self):
        self.start(joins=3, join_host="hostd")
        self.assert_markers_flow(8)
        self.a.wait_for("No talk daemon on hostd")
        self.dismiss_errors()
        for _ in range(2):
            self.add_user("root@hostd")
            self.assert_markers_flow(3)
            self.dismiss_errors()
        self.assertIsNone(callkit.window_text(self.a, "root@hostd"))

    def test_join_flood(self):
        self.start(joins=300, join_host="hostb")
        self.assert_markers_flow(8)
        self.a.wait_for("Too many calls asked for by root@hostc")
        announced = self.console_b.wait_for(ANNOUNCED).count(ANNOUNCED)
        self.assertLessEqual(announced, 8)

    def test_stranger_on_the_listening_socket_then_the_callee(self):
        self.start()
        self.add_user("root@hostb")
        self.console_b.wait_for(ANNOUNCED)
        where = self.look_up("hoste", "root", "root")
        stranger = self.stream_from("hoste", where)
        self.a.wait_for("Refused a connection from %s for root@hostb" % self.net["hoste"].addr)
        stranger.settimeout(2)
        self.assertEqual(stranger.recv(10), b"")
        # The invitation is still ours: the callee gets through.
        callee = self.stream_from("hostb", where)
        callee.sendall(b"\x7f\x15\x17callee here")
        callkit.wait_text(self.a, "root@hostb", "callee here")
        self.assert_markers_flow(3)

    def test_resolver_that_never_answers(self):
        hosta, hostd = self.net["hosta"], self.net["hostd"]
        hostd.run(["iptables", "-A", "INPUT", "-p", "udp", "--dport", "53", "-j", "DROP"],
                  check=True)
        with open("/etc/netns/%s/resolv.conf" % hosta.ns, "w") as f:
            f.write("nameserver %s\n" % hostd.addr)
        self.start(joins=3, join_host="nowhere.example")
        self.assert_markers_flow(8)


if __name__ == "__main__":
    unittest.main()
