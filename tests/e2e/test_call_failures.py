"""Calls that go wrong: no daemon at the callee's host, and callees that
break the first exchange. The test plays the broken callee itself: it finds
A's invitation at A's daemon and connects to A's listening socket."""

import socket
import struct
import subprocess
import threading
import unittest

import callkit
import talkmsg

ANNOUNCED = b"vocto: connection requested by root@hosta."


def recv_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class BrokenCallee(unittest.TestCase):
    def setUp(self):
        self.net = callkit.Hosts(["hosta", "hostb"])
        self.addCleanup(self.net.close)
        self.hosta, self.hostb = self.net["hosta"], self.net["hostb"]
        self.net.voctod("hosta")
        self.console_b = self.net.voctod("hostb", console=True)

    def connect_to_a(self):
        """Rung by A, the test answers from hostb as a client of our kind
        would: edit characters starting with 0xFE. Returns the stream."""
        self.console_b.wait_for(ANNOUNCED)
        with talkmsg.Client(self.hostb.addr, sock=self.hostb.socket()) as c:
            req = talkmsg.request(talkmsg.LOOK_UP, callkit.USER, callkit.USER,
                                  ctl_addr=c.ctl_addr)
            found = c.exchange(req, (self.hosta.addr, 518))
        self.assertEqual(found.answer, talkmsg.SUCCESS)
        conn = self.hostb.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(conn.close)
        conn.settimeout(10)
        conn.connect((found.host, found.port))
        conn.sendall(b"\xfe\x15\x17")
        self.assertEqual(recv_exactly(conn, 3), b"\xfe\x15\x17")
        record = recv_exactly(conn, 64)
        self.assertEqual(len(record), 64)
        self.assertEqual(record[2], 27)
        self.assertEqual(struct.unpack("!H", record[4:6])[0], 3)
        return conn

    def test_callee_closes_mid_handshake(self):
        a = self.net.murmo("hosta", ["root@hostb"])
        conn = self.connect_to_a()
        conn.sendall(bytes(10))   # part of a record, then gone
        conn.close()
        a.wait_for("murmo_user: bad murmo contact")
        self.assertIsNone(callkit.window_text(a, "root@hostb"))

    def test_unknown_protocol_byte_refused(self):
        a = self.net.murmo("hosta", ["root@hostb"])
        conn = self.connect_to_a()
        record = bytearray(64)
        record[2] = 99
        conn.sendall(bytes(record))
        a.wait_for("murmo_user: unsupported murmo protocol")
        self.assertEqual(conn.recv(100), b"")   # A closed the stream
        self.assertIsNone(callkit.window_text(a, "root@hostb"))


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class NoDaemon(unittest.TestCase):
    def test_callee_host_without_daemon(self):
        # hostb refuses the probes (port unreachable): the verdict comes at
        # once, not after the probe's time-outs, and the call is dropped
        # without being rung.
        with callkit.Hosts(["hosta", "hostb"]) as net:
            net.voctod("hosta")
            a = net.murmo("hosta", ["root@hostb"])
            a.wait_for("No talk daemon on hostb (UDP ports 518 and 517 closed)", timeout=5)
            callkit.wait_written(
                a, "[No talk daemon on hostb (UDP ports 518 and 517 closed); waiting for")
            self.assertFalse(callkit.ever_written(a, "Ringing"))



class AnsweringDaemon:
    """A talk daemon (new protocol) on a test host that answers every
    request with a fixed code per request type."""

    def __init__(self, host, answers):
        self.sock = host.socket()
        self.sock.bind((host.addr, 518))
        self.sock.settimeout(0.2)
        self.answers = answers
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            try:
                data, _ = self.sock.recvfrom(1024)
            except socket.timeout:
                continue
            except OSError:
                return
            if len(data) < talkmsg.REQUEST_SIZE:
                continue
            type_ = data[1]
            ctl_port = struct.unpack("!H", data[26:28])[0]
            ctl_host = socket.inet_ntoa(data[28:32])
            code = self.answers.get(type_, talkmsg.SUCCESS)
            answer = struct.pack("!BBBBI", 1, type_, code, 0, 0) + bytes(16)
            self.sock.sendto(answer, (ctl_host, ctl_port))

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class FailedCalls(unittest.TestCase):
    def setUp(self):
        self.net = callkit.Hosts(["hosta", "hostb"])
        self.addCleanup(self.net.close)
        self.net.voctod("hosta")

    def test_unknown_host_on_the_command_line(self):
        # The only callee: a message on stderr, the screen never opens.
        proc = self.net["hosta"].run([callkit.MURMO, "root@nosuchhost"], capture_output=True,
                                     stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(proc.stderr, b"murmo: nosuchhost: unknown host\n")
        self.assertEqual(proc.stdout, b"")
        self.assertEqual(proc.returncode, 1)
        # With another callee, that one is still called.
        self.net.voctod("hostb")
        a = self.net.murmo("hosta", ["root@nosuchhost", "root@hostb"])
        callkit.wait_written(a, "Ringing root...")
        self.assertTrue(callkit.ever_written(a, "murmo: nosuchhost: unknown host"))

    def test_uid_without_a_name_is_refused(self):
        # The session's login uid is root's, but murmo runs under a uid
        # that hosta's user database does not name: it must not call
        # itself root, and nothing is called.
        host = self.net["hosta"]
        uid = next(u for u in range(54321, 60000)
                   if host.run(["getent", "passwd", str(u)]).returncode == 2)
        script = ('{ echo 0 > /proc/self/loginuid; } 2>/dev/null; '
                  'exec setpriv --reuid=%d --regid=%d --clear-groups "$0" root@hostb' % (uid, uid))
        proc = host.run(["sh", "-c", script, callkit.MURMO], capture_output=True,
                        stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(proc.stderr.decode(),
                         "\aWho are you? uid %d has no name in the user database\n" % uid)
        self.assertEqual(proc.returncode, 4)

    def test_incoming_call_is_asked_over_an_error_box(self):
        # A's call to hostc is refused: its error box is open when B, on
        # hostb, calls A. The question shows at once in the box's place; once
        # answered, the box is back with its message.
        self.net.add_host("hostc")
        self.net.voctod("hostb")
        refusing = "root@hostc refusing messages"
        daemon = AnsweringDaemon(self.net["hostc"], {
            talkmsg.LOOK_UP: talkmsg.NOT_HERE, talkmsg.ANNOUNCE: talkmsg.PERMISSION_DENIED})
        self.addCleanup(daemon.close)
        a = self.net.murmo("hosta", ["root@hostc"])
        a.wait_for("Murmo Error", timeout=30)
        a.wait_for(refusing)
        b = self.net.murmo("hostb", ["root@hosta"])
        a.wait_for("Talk to root@hostb?", timeout=20)
        self.assertIsNone(a.find("Murmo Error"), a.dump())
        a.send("y")
        callkit.wait_window(a, "root@hostb")
        callkit.wait_window(b, "root@hosta")
        a.wait_for("Murmo Error", timeout=10)
        self.assertIsNotNone(a.find(refusing), a.dump())
        a.send(" ")
        a.wait_until(lambda v: v.find("Murmo Error") is None, 5, what="the box to close")
        b.send("still here")
        callkit.wait_text(a, "root@hostb", "still here")

    def test_daemon_answers_get_their_own_texts(self):
        cases = [
            (talkmsg.MACHINE_UNKNOWN, "hostb cannot find the name of this host"),
            (talkmsg.PERMISSION_DENIED, 'root@hostb refusing messages (they can run "mesg y")'),
            (talkmsg.NOT_HERE,
             "root@hostb not logged in (check the name; call again once they log in)"),
        ]
        for code, text in cases:
            with self.subTest(talkmsg.ANSWER_NAMES[code]):
                daemon = AnsweringDaemon(self.net["hostb"], {
                    talkmsg.LOOK_UP: talkmsg.NOT_HERE, talkmsg.ANNOUNCE: code})
                try:
                    a = self.net.murmo("hosta", ["root@hostb"])
                    a.wait_for(text, timeout=30)
                    # No call could be made: after the report, a failing status,
                    # and the reason stays in the terminal once the screen is gone.
                    a.send(" ")
                    self.assertEqual(a.wait_exit(15), 1)
                    self.assertTrue(bytes(a.raw).endswith(b"murmo: %s\r\n" % text.encode()),
                                    bytes(a.raw)[-200:])
                finally:
                    daemon.close()


if __name__ == "__main__":
    unittest.main()
