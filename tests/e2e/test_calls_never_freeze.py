"""Calls never stop the conversation. A (hosta) talks with a marker peer on
hostc that types a marker every half second, while A's calls meet a talk
daemon that answers the probe and then nothing (hostq), lose a datagram
on the way to a real daemon (hostb), or name a host that only a name server
could know, while A's name server (on hostq) never answers. Each marker
must show on A's screen within a second of being sent, and the keys typed
on A meanwhile must all reach the peer. (A call to such a daemon used to
hold murmo for a minute, and such a host for the name server's limit.)"""

import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import callkit
import markerpeer
import silentdaemon

HERE = os.path.dirname(os.path.abspath(markerpeer.__file__))
MARKERPEER = os.path.join(HERE, "markerpeer.py")
SILENTDAEMON = os.path.join(silentdaemon.__file__)
ANNOUNCED = b"process_request: announce: success"
MARKER_LIMIT = 1.0   # seconds from the peer's send to A's screen
WATCH = 10.0         # seconds each case is watched
SLACK = 0.15         # the screen is read every few tens of milliseconds
UNNAMED = "nowhere.example"   # in no hosts file: only a name server could know it
BAD_HOST = "new_user: bad host: '%s'" % UNNAMED

# The look-ups of UNNAMED fail after murmo's limit, 2 s, which opens the
# error box, and a key typed as it opens goes to the box: keys are typed
# only while the look-up surely waits, and the box is closed once shown.
TYPE_WHILE_LOOKING = 1.5

# name, JOINs the peer sends, the host they name, what A does, seconds
# keys are typed for, the marker after which the JOINs go out
CASES = [
    ("A adds a party whose daemon falls silent", 0, "hostq", "add root@hostq", WATCH, 0),
    ("one JOIN naming such a party", 1, "hostq", None, WATCH, 0),
    ("3 JOINs naming such parties", 3, "hostq", None, WATCH, 0),
    ("8 JOINs naming such parties", 8, "hostq", None, WATCH, 0),
    ("one datagram to hostb's daemon lost", 0, "hostq", "lose one, add root@hostb", WATCH, 0),
    ("A adds a party whose host the name server never answers", 0, "",
     "add root@" + UNNAMED, TYPE_WHILE_LOOKING, 0),
    # Sent a second into the watch: they fail 2 s later.
    ("3 JOINs naming parties at such a host", 3, UNNAMED, None, 2.0, 4),
]


class Lines(threading.Thread):
    """Collects the lines a process writes."""

    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream, self.lines = stream, []
        self.start()

    def run(self):
        for line in self.stream:
            self.lines.append(line.strip())


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class CallsNeverFreeze(unittest.TestCase):
    def test_markers_and_keys_flow_while_calls_wait(self):
        for name, joins, join_host, action, type_for, joins_after in CASES:
            with self.subTest(name):
                with callkit.Hosts(["hosta", "hostb", "hostc", "hostq"]) as net:
                    self.run_case(net, (joins, join_host, joins_after), action, type_for)

    def silent_name_server(self, net):
        """A's name server: a socket on hostq that reads every query and
        drops it. Returns the list of queries read."""
        sock = net["hostq"].socket()
        sock.bind((net["hostq"].addr, 53))
        sock.settimeout(0.5)
        self.addCleanup(sock.close)
        with open("/etc/netns/%s/resolv.conf" % net["hosta"].ns, "w") as f:
            f.write("nameserver %s\n" % net["hostq"].addr)
        queries = []

        def drop():
            while True:
                try:
                    queries.append(sock.recv(512))
                except TimeoutError:
                    continue
                except OSError:   # closed
                    return
        threading.Thread(target=drop, daemon=True).start()
        return queries

    def run_case(self, net, joins, action, type_for):
        net.voctod("hosta", console=True)
        console_b = net.voctod("hostb", debug=True, console=True)
        net.voctod("hostc", console=True)
        silent = net["hostq"].popen([sys.executable, SILENTDAEMON, net["hostq"].addr],
                                    stdout=subprocess.PIPE, text=True)
        self.assertEqual(silent.stdout.readline().strip(), "ready")
        dropped = Lines(silent.stdout)
        queries = self.silent_name_server(net)

        a, sent, received = self.start(net, joins)
        if action and action.startswith("lose one"):
            # The second datagram to hostb's daemon (A's LOOK_UP after its
            # probe) is lost on the way.
            net["hostb"].run(["iptables", "-A", "INPUT", "-p", "udp", "--dport", "518",
                              "-m", "statistic", "--mode", "nth", "--every", "1000000",
                              "--packet", "1", "-j", "DROP"], check=True)
        if action:
            self.add_user(a, action.split("add ")[1])
        typed = self.watch(a, sent, type_for)

        # Every key typed meanwhile reached the peer, in order.
        def arrived():
            with open(received, "rb") as f:
                got = f.read().decode("latin-1")
            at = 0
            for token in typed:
                at = got.find(token, at)
                if at < 0:
                    return False
            return True
        deadline = time.monotonic() + 5
        while not arrived() and time.monotonic() < deadline:
            a.pump(0.1)
        self.assertTrue(arrived(), "typed %s\n%s" % (typed, a.dump()))

        if UNNAMED in (action or "") + joins[1]:
            # The name server was asked and never answered: the calls fail
            # with the unknown host's message, and nothing else waited.
            self.assertTrue(queries, "the name server was never asked")
            if action:
                self.assertTrue(callkit.ever_written(a, "Looking up %s..." % UNNAMED))
            callkit.wait_written(a, BAD_HOST)
            self.assertIsNone(callkit.window_text(a, "root@" + UNNAMED))
        elif action and "hostb" in action:
            # The call went on after the loss, its request sent again.
            console_b.wait_for(ANNOUNCED, timeout=15)
            rules = net["hostb"].run(["iptables", "-L", "INPUT", "-v", "-x", "-n"],
                                     capture_output=True, text=True).stdout.splitlines()
            self.assertEqual(rules[2].split()[0], "1", "one datagram dropped")
        else:
            self.assertTrue(any(line.startswith("dropped") for line in dropped.lines),
                            "no request reached the silent daemon")

    def start(self, net, joins):
        """A calls root@hostc, where the marker peer answers (and sends
        `joins` = (count, host, after marker) JOINs naming user1, user2,
        ... at host)."""
        a = net.murmo("hosta", ["root@hostc"], rows=30)
        callkit.wait_written(a, "Ringing root...")
        received = tempfile.NamedTemporaryFile(prefix="murmo-received-", delete=False).name
        self.addCleanup(os.unlink, received)
        count, host, after = joins
        env = dict(os.environ, MARKERPEER_RECEIVED=received, MARKERPEER_JOINS_AFTER=str(after))
        argv = [sys.executable, MARKERPEER, net["hosta"].addr]
        if count:
            argv += [str(count), host]
        peer = net["hostc"].popen(argv, stdout=subprocess.PIPE, text=True, env=env)
        self.assertEqual(peer.stdout.readline().strip(), "ready")
        markers = Lines(peer.stdout)
        callkit.wait_text(a, "root@hostc", "m2")
        sent = {}

        def sent_at(n):
            for line in markers.lines[len(sent):]:
                m = re.match(r"m(\d+) ([\d.]+)$", line)
                if m:
                    sent[int(m.group(1))] = float(m.group(2))
            return sent.get(n)
        return a, sent_at, received

    def add_user(self, a, address):
        a.send(callkit.VtScreen.ESC)
        a.send("a")
        a.wait_for("Add Which User?")
        a.send(address + "\r")
        a.wait_until(lambda vt: vt.find("Add Which User?") is None, what="the box closed")

    def watch(self, a, sent_at, type_for):
        """For WATCH seconds: each new marker on A's screen is checked
        against the time the peer sent it, a key is typed now and then
        for the first `type_for` seconds, and an error box is closed.
        Returns what was typed."""
        seen = set(self.markers_on(a))
        typed = []
        end = time.monotonic() + WATCH
        typing_ends = time.monotonic() + type_for
        next_key = time.monotonic()
        closing = False
        while time.monotonic() < end:
            a.pump(0.03)
            now = time.monotonic()
            for n in set(self.markers_on(a)) - seen:
                seen.add(n)
                sent = sent_at(n)
                if sent is not None:
                    self.assertLess(now - sent, MARKER_LIMIT + SLACK,
                                    "m%d took %.2f s\n%s" % (n, now - sent, a.dump()))
            if now >= next_key and now < typing_ends:
                typed.append("<k%d>" % len(typed))
                a.send(typed[-1])
                next_key = now + (0.7 if type_for == WATCH else 0.3)
            box = a.find("Murmo Error") is not None
            if box and not closing:
                a.send(callkit.VtScreen.ESC)   # one at a time: two would open the menu
            closing = box
        self.assertGreater(len(seen), WATCH / 0.5 - 4, "markers stopped\n%s" % a.dump())
        return typed

    @staticmethod
    def markers_on(a):
        text = "\n".join(callkit.window_text(a, "root@hostc") or [])
        return [int(n) for n in re.findall(r"m(\d+)", text)]


if __name__ == "__main__":
    unittest.main()
