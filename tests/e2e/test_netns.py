"""The test-host module itself: names, addresses, processes and clean-up."""

import os
import pwd
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

import netns


def namespaces():
    out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    return {line.split()[0] for line in out.splitlines() if line.strip()}


def leftovers(prefix):
    dirs = os.listdir("/etc/netns") if os.path.isdir("/etc/netns") else []
    dirs += os.listdir(tempfile.gettempdir())
    return {n for n in namespaces() | set(dirs) if n.startswith(prefix + "-")}


def machine_users():
    with open("/etc/passwd") as p, open("/etc/group") as g:
        return p.read(), g.read()


@unittest.skipUnless(netns.have_root(), "needs root")
class NetnsTest(unittest.TestCase):
    def test_hosts_know_each_other_and_everything_goes_on_close(self):
        with netns.Network(["alpha", "beta"]) as net:
            net.add_host("gamma")
            for host in net.hosts.values():
                out = host.run(["sh", "-c", "hostname; getent hosts alpha beta gamma; "
                                "getent hosts %s" % net["gamma"].addr],
                               capture_output=True, text=True, check=True).stdout.split("\n")
                self.assertEqual(out[0], host.name)
                self.assertEqual([line.split() for line in out[1:5]],
                                 [[net[n].addr, n] for n in ("alpha", "beta", "gamma", "gamma")])
            sleeper = net["beta"].popen(["sleep", "300"])
            child = net["gamma"].spawn(["sh", "-c", "echo ready; sleep 300"])
            child.expect("ready")
            # A datagram from a socket of this process on alpha reaches gamma.
            receiver = net["gamma"].socket()
            receiver.bind((net["gamma"].addr, 9999))
            receiver.settimeout(5)
            sender = net["alpha"].socket()
            sender.sendto(b"ping", (net["gamma"].addr, 9999))
            data, source = receiver.recvfrom(100)
            self.assertEqual((data, source[0]), (b"ping", net["alpha"].addr))
            sender.close()
            receiver.close()
            prefix = net.prefix
            self.assertEqual(len(leftovers(prefix)), 4)
        self.assertEqual(sleeper.wait(timeout=5), -signal.SIGKILL)
        self.assertFalse(child.isalive())
        self.assertEqual(leftovers(prefix), set())

    def test_users_live_on_the_hosts_only(self):
        before = machine_users()
        with netns.Network(["alpha"]) as net:
            bob = net.add_user("bob")
            net.add_host("beta")   # added after the user: knows it too
            self.assertTrue(bob.pw_dir.startswith(tempfile.gettempdir() + "/" + net.prefix))
            for host in net.hosts.values():
                with self.subTest(host=host.name):
                    # As bob, under the host's own passwd: his name, his home,
                    # writable; the machine's accounts are still there.
                    out = host.run(["runuser", "-u", "bob", "--", sys.executable, "-c",
                                    "import os, pwd; p = pwd.getpwuid(os.getuid()); "
                                    "open(os.path.join(p.pw_dir, 'f'), 'w').close(); "
                                    "print(p.pw_name, p.pw_dir, pwd.getpwnam('daemon').pw_uid)"],
                                   capture_output=True, text=True, check=True).stdout.split()
                    self.assertEqual(out, ["bob", bob.pw_dir, str(pwd.getpwnam("daemon").pw_uid)])
            with self.assertRaises(KeyError):
                pwd.getpwnam("bob")
            self.assertEqual(machine_users(), before)
            with self.assertRaises(ValueError):
                net.add_user("root")
        self.assertFalse(os.path.exists(bob.pw_dir))
        self.assertEqual(leftovers(net.prefix), set())

    def test_terminated_run_cleans_up(self):
        script = textwrap.dedent("""
            import sys, time, netns
            net = netns.Network(["one", "two"])
            net.add_user("bob")
            net["one"].popen(["sleep", "300"])
            print(net.prefix, flush=True)
            time.sleep(300)
        """)
        env = dict(os.environ, PYTHONPATH=os.path.dirname(netns.__file__))
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig):
                p = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                                     text=True, env=env)
                prefix = p.stdout.readline().strip()
                self.assertEqual(len(leftovers(prefix)), 4)
                p.send_signal(sig)
                p.wait(timeout=30)
                p.stdout.close()
                if sig == signal.SIGKILL:
                    netns.Network().close()   # a later run removes what a killed one left
                deadline = time.monotonic() + 10
                while leftovers(prefix) and time.monotonic() < deadline:
                    time.sleep(0.1)
                self.assertEqual(leftovers(prefix), set())


if __name__ == "__main__":
    unittest.main()
