"""Streams between murmos of this version are private: nothing typed
crosses the network in clear, a key that changes is refused, a record that
fails closes its stream only, and peers that cannot encrypt talk in clear,
or are refused when the start-up file asks for private streams only."""

import base64
import hashlib
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
from unittest import mock

import callkit
import netns
import preflight
import talkmsg
from callkit import wait_text, wait_window
from vtscreen import VtScreen

preflight.require("talk")

HERE = os.path.dirname(os.path.abspath(callkit.__file__))
SEALPEER = os.path.join(HERE, "sealpeer.py")
PRIVATE_ONLY_RC = "set private-only on\n"
REFUSED = "cannot encrypt (plain talk or older murmo): refused by private-only"


def fingerprint_of_home(host, home):
    """`murmo --fingerprint` of the user whose data folder is `home`."""
    env = dict(os.environ, MURMO_HOME=home)
    out = host.run([callkit.MURMO, "--fingerprint"], env=env, capture_output=True, text=True)
    return out.stdout.split()[-1]


def remembered_fingerprint(home, who):
    """The fingerprint of the key known_keys in `home` holds for `who`."""
    with open(os.path.join(home, "known_keys")) as f:
        for line in f:
            fields = line.split()
            if len(fields) == 2 and fields[0] == who:
                key = base64.b64decode(fields[1] + "=" * (-len(fields[1]) % 4))
                digest = hashlib.blake2b(key, digest_size=32).digest()
                return base64.b64encode(digest).decode().rstrip("=")
    return None


def screen_text(vt):
    return "\n".join(vt.text_rows())


def dismiss_errors(vt):
    """Closes the error box, one Escape at a time (a second one sent before
    the first is taken would open the main menu)."""
    vt.wait_for("Murmo Error")
    while vt.find("Murmo Error"):
        vt.send(VtScreen.ESC)
        vt.wait_until(lambda v: not v.find("Murmo Error"), 5, what="the error box to close")


def private_titles(vt):
    return [line for line in vt.text_rows() if "[private]" in line]


class Capture:
    """Every frame that crosses a host's interfaces, read by a packet socket
    in the host's namespace (no capture program needed)."""

    def __init__(self, host):
        self.sock = host.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
        self.sock.settimeout(0.2)
        self.data = bytearray()
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            try:
                self.data += self.sock.recv(65536)
            except socket.timeout:
                pass

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()
        return bytes(self.data)


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class PrivateStreams(unittest.TestCase):
    def hosts(self, names):
        net = callkit.Hosts(names)
        self.addCleanup(net.close)
        return net

    def sealpeer(self, net, host, caller_host, mode="talk", home=None):
        """The sealpeer (keys of its own, in `home` or a new folder)
        answering caller_host's invitation from `host`; returns (process,
        its data folder) once it is ready."""
        home = home or net.net.mkdtemp("sealpeer-")
        env = dict(os.environ, MURMO_HOME=home)
        proc = net[host].popen([sys.executable, SEALPEER, net[caller_host].addr, mode],
                               stdout=subprocess.PIPE, text=True, env=env)
        self.assertTrue(proc.stdout.readline().startswith("ready "))
        return proc, home

    def test_typed_text_never_crosses_in_clear(self):
        # With streams kept clear the same capture holds the text: it sees.
        for clear in (True, False):
            with self.subTest(clear=clear):
                net = self.hosts(["hosta", "hostb"])
                env = {"MURMO_CLEAR_STREAMS": "1"} if clear else {}
                with mock.patch.dict(os.environ, env):
                    net.voctod("hosta", console=True)
                    capture = Capture(net["hostb"])
                    b = callkit.ring_ghost(net, "hostb")
                    a = callkit.answered_call(net, b)
                    a.send("swordfish is the word")
                    wait_text(b, "root@hosta", "swordfish is the word")
                    b.send("reply in kind")
                    wait_text(a, "root@hostb", "reply in kind")
                    captured = capture.close()
                self.assertEqual(b"swordfish" in captured, clear)
                self.assertEqual(b"reply in kind" in captured, clear)
                self.assertEqual(len(private_titles(a)), 0 if clear else 1, a.dump())
                self.assertEqual(len(private_titles(b)), 0 if clear else 1, b.dump())
                net.close()

    def test_other_keys_for_a_known_party_are_refused(self):
        net = self.hosts(["hosta", "hostb", "hostc"])
        net.voctod("hosta", console=True)
        net.voctod("hostc", console=True)
        b = callkit.ring_ghost(net, "hostb")
        real_fp = fingerprint_of_home(net["hostb"], net.home("hostb"))

        # First contact with the real B: its key is remembered.
        a = callkit.answered_call(net, b)
        self.assertEqual(remembered_fingerprint(net.home("hosta"), "root@hostb"), real_fp)
        a.close()
        b.close()

        # Keys of its own on B's address: refused, both fingerprints named.
        a = net.murmo("hosta", ["root@hostb"])
        callkit.wait_written(a, "Ringing root...")
        impostor, impostor_home = self.sealpeer(net, "hostb", "hosta")
        impostor_fp = fingerprint_of_home(net["hostb"], impostor_home)
        self.assertNotEqual(impostor_fp, real_fp)
        a.wait_for("KEY CHANGED, refused; if expected: murmo --forget-key root@hostb")
        self.assertIn(real_fp, screen_text(a))
        self.assertIn(impostor_fp, screen_text(a))
        self.assertEqual(remembered_fingerprint(net.home("hosta"), "root@hostb"), real_fp)

        # A first contact with the impostor remembers a fingerprint that is
        # not the real one: the user can tell by comparing them.
        impostor.kill()
        c = net.murmo("hostc", ["root@hostb"])
        callkit.wait_written(c, "Ringing root...")
        self.sealpeer(net, "hostb", "hostc", home=impostor_home)
        wait_text(c, "root@hostb", "sealpeer here")
        self.assertEqual(remembered_fingerprint(net.home("hostc"), "root@hostb"), impostor_fp)

    def test_failed_record_closes_that_stream_only(self):
        net = self.hosts(["hosta", "hostb", "hostc"])
        net.voctod("hosta", console=True)
        net.voctod("hostc", console=True)
        b = callkit.ring_ghost(net, "hostb")
        a = callkit.answered_call(net, b, ("root@hostb", "root@hostc"))
        peer, _ = self.sealpeer(net, "hostc", "hosta", mode="flip")
        wait_text(a, "root@hostc", "sealpeer here")
        a.wait_for("root@hostc: a record failed authentication; the stream is closed")
        self.assertEqual(peer.stdout.readline().strip(), "closed")
        window = "\n".join(callkit.window_text(a, "root@hostc [left]") or [])
        self.assertIn("sealpeer here", window)
        self.assertNotIn("forged", screen_text(a))
        self.assertNotIn("after the flip", screen_text(a))
        dismiss_errors(a)
        a.send("still talking")
        wait_text(b, "root@hosta", "still talking")

    def older_peer(self, net, host, caller_host, legacy):
        """A peer of our kind that offers nothing (zeros, or the older
        kind's record) answering caller_host's invitation; it says "old
        peer here". Returns its socket."""
        with talkmsg.Client(net[host].addr, sock=net[host].socket()) as c:
            req = talkmsg.request(talkmsg.LOOK_UP, "root", "root", ctl_addr=c.ctl_addr)
            for _ in range(20):
                ans = c.exchange(req, (net[caller_host].addr, 518))
                if ans is not None and ans.answer == talkmsg.SUCCESS:
                    break
                time.sleep(0.5)
        s = net[host].socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(s.close)
        s.connect((ans.host, ans.port))
        s.sendall(b"\xfe\x15\x17")
        rec = bytearray(64)
        if legacy:
            rec[1], rec[2] = 80, 20
        else:
            rec[2] = 27
            struct.pack_into("!HHHHHHI", rec, 4, 3, 0, 10, 80, 10, 80, 4242)
        s.sendall(bytes(rec) + b"old peer here")
        return s

    def test_peers_that_cannot_encrypt(self):
        for private_only in (False, True):
            for kind in ("zeros", "older kind", "talk"):
                with self.subTest(kind=kind, private_only=private_only):
                    net = self.hosts(["hosta", "hostb"])
                    net.voctod("hosta", console=True)
                    net.voctod("hostb", console=True)
                    if private_only:
                        net.murmorc("hosta", PRIVATE_ONLY_RC)
                    callee = "root@hostb"
                    if kind == "talk":
                        talker = net.net.add_user("pt")
                        callee = "%s@hostb" % talker.pw_name
                    a = net.murmo("hosta", [callee])
                    callkit.wait_written(a, "Ringing")
                    if kind == "talk":
                        talk = self.talk(net, talker.pw_uid, "root@hosta")
                    else:
                        self.older_peer(net, "hostb", "hosta", kind == "older kind")
                    if private_only:
                        a.wait_for("%s %s" % (callee, REFUSED))
                        self.assertIsNone(callkit.window_text(a, callee))
                    else:
                        wait_window(a, callee)
                        if kind == "talk":
                            talk.wait_for("[Connection established]")
                            talk.send_each("plain hello\r")
                            wait_text(a, callee, "plain hello")
                        else:
                            wait_text(a, callee, "old peer here")
                        self.assertEqual(private_titles(a), [])
                    net.close()

    def talk(self, net, uid, address):
        """The standard talk program on hostb as user `uid`, calling `address`."""
        prefix = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]
        vt = VtScreen(net["hostb"].command(prefix + ["talk", address]), rows=24, cols=80)
        self.addCleanup(vt.close)
        return vt

    def test_conference_of_three_is_private(self):
        _, a, b, c = callkit.three_party(self)
        for vt in (a, b, c):
            vt.wait_until(lambda v: len(private_titles(v)) == 2, 15,
                          what="two private windows")


if __name__ == "__main__":
    unittest.main()
