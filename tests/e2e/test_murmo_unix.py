"""murmo as a Unix program: --help and --version, --fingerprint and
--forget-key, the start-up file found in the home folder with its syntax
error shown, and SIGTERM."""

import base64
import hashlib
import os
import re
import shlex
import signal
import subprocess
import tempfile
import time
import unittest

import callkit
import talkmsg
from vtscreen import VtScreen

MURMO = callkit.MURMO
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def read(path):
    with open(path) as f:
        return f.read()


def version():
    text = read(os.path.join(SOURCE, "common/version.h"))
    return re.search(r'MURMO_VERSION_STRING "([^"]+)"', text).group(1)


@unittest.skipUnless(os.access(MURMO, os.X_OK), "needs MURMO_BIN")
class HelpAndVersion(unittest.TestCase):
    def run_murmo(self, *args):
        return subprocess.run([MURMO] + list(args), capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=30)

    def test_help_and_version_print_to_stdout_and_exit_0(self):
        helped = self.run_murmo("--help")
        self.assertEqual((helped.returncode, helped.stderr), (0, ""))
        self.assertTrue(helped.stdout.startswith("Usage: %s [-x | -nw] [-s] " % MURMO))
        for text in ["user@host#tty", "Escape", "Ctrl-C", "~/.murmorc"]:
            self.assertIn(text, helped.stdout)
        shown = self.run_murmo("--version")
        self.assertEqual((shown.returncode, shown.stdout, shown.stderr),
                         (0, "murmo %s\n" % version(), ""))

    def test_manual_lists_every_option_of_the_help(self):
        helped = set(re.findall(r"(?m)^  (-[-\w]+)(?:, (-\w+))?", self.run_murmo("--help").stdout))
        options = {o for pair in helped for o in pair if o}
        page = read(os.path.join(SOURCE, "docs/murmo.1"))
        section = page.split(".SH OPTIONS", 1)[1].split("\n.SH ", 1)[0]
        listed = {o.replace("\\-", "-")
                  for o in re.findall(r"(?m)^\.BI? (\\-[\\\-\w]+)(?:$| )", section)}
        self.assertEqual(options, {"-x", "-nw", "-s", "--fingerprint", "--forget-key",
                                   "--help", "--version"})
        self.assertEqual(listed, options)


def b64(data):
    return base64.b64encode(data).decode().rstrip("=")


def fingerprint(key):
    return b64(hashlib.blake2b(key, digest_size=32).digest())


@unittest.skipUnless(os.access(MURMO, os.X_OK), "needs MURMO_BIN")
class KeyOptions(unittest.TestCase):
    """The key options work in the data folder and end at once."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="murmo-keys-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])
        self.data = os.path.join(self.dir, "data")
        self.env = dict(os.environ, MURMO_HOME=self.data)

    def run_murmo(self, *args):
        return subprocess.run([MURMO] + list(args), capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, env=self.env, timeout=30)

    def test_fingerprint_makes_the_key_once(self):
        first = self.run_murmo("--fingerprint")
        self.assertEqual((first.returncode, first.stderr), (0, ""))
        self.assertRegex(first.stdout, r"^[A-Za-z0-9+/]{43}\n$")
        self.assertEqual(os.stat(self.data).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(os.path.join(self.data, "identity")).st_mode & 0o777, 0o600)
        self.assertEqual(self.run_murmo("--fingerprint").stdout, first.stdout)

    def test_damaged_key_file_stops_murmo_and_is_kept(self):
        os.mkdir(self.data, 0o700)
        path = os.path.join(self.data, "identity")
        with open(path, "w") as f:
            f.write("not a key\n")
        for args, status in [(["--fingerprint"], 1), (["ghost"], 4)]:
            with self.subTest(args=args):
                proc = self.run_murmo(*args)
                self.assertEqual((proc.returncode, proc.stdout), (status, ""))
                self.assertEqual(proc.stderr.count("\n"), 1, proc.stderr)
                self.assertTrue(proc.stderr.startswith("murmo: %s is damaged" % path),
                                proc.stderr)
                self.assertIn("move it away", proc.stderr)
                self.assertEqual(read(path), "not a key\n")

    def test_forget_key_removes_one_peer(self):
        os.mkdir(self.data, 0o700)
        known = os.path.join(self.data, "known_keys")
        bob, carol = bytes(range(32)), bytes(range(100, 132))
        with open(known, "w") as f:
            f.write("# peers\nbob@hostb %s\ncarol@hostc %s\n" % (b64(bob), b64(carol)))
        gone = self.run_murmo("--forget-key", "bob@hostb")
        self.assertEqual((gone.returncode, gone.stderr), (0, ""))
        self.assertEqual(gone.stdout, "Forgot the key of bob@hostb (%s) in %s; the next contact "
                         "is a first contact.\n" % (fingerprint(bob), known))
        self.assertEqual(read(known), "# peers\ncarol@hostc %s\n" % b64(carol))
        again = self.run_murmo("--forget-key", "bob@hostb")
        self.assertEqual((again.returncode, again.stdout),
                         (0, "No key of bob@hostb is remembered in %s.\n" % known))
        self.assertFalse(os.path.exists(os.path.join(self.data, "identity")))


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class OnAHost(unittest.TestCase):
    def setUp(self):
        self.net = callkit.Hosts(["unixa"])
        self.addCleanup(self.net.close)
        self.host = self.net["unixa"]
        self.net.voctod("unixa", console=True)
        self.dir = tempfile.mkdtemp(prefix="murmo-unix-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])

    def on_host(self, argv, env):
        vt = VtScreen(self.host.command(argv), env=env)
        self.net.screens.append(vt)
        return vt

    def look_up_auto(self):
        with talkmsg.Client(self.host.addr, sock=self.host.socket()) as c:
            ans = c.exchange(talkmsg.request(talkmsg.LOOK_UP, "+AUTO", callkit.USER,
                                             ctl_addr=c.ctl_addr), (self.host.addr, 518))
        self.assertIsNotNone(ans)
        return ans.answer

    def test_syntax_error_in_home_start_up_file_is_shown_and_murmo_starts(self):
        # No MURMO_HOME: ~/.murmorc is read. Its line 2 is bad; line 1 holds.
        with open(os.path.join(self.dir, ".murmorc"), "w") as f:
            f.write("set auto-invite on\nset scroll yes\n")
        env = {k: v for k, v in os.environ.items()
               if k not in ("MURMO_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME")}
        env["HOME"] = self.dir
        vt = self.on_host([MURMO, "ghost"], env)
        message = "%s/.murmorc: syntax error at line 2: 'yes' is not on, off, true or false" \
            % self.dir
        vt.wait_for("Murmo Error", timeout=30)
        raw = bytes(vt.raw)
        # Written before the screen opened, and again in the error box.
        self.assertTrue(raw.startswith(b"\a" + message.encode() + b": (no system error)\r\n"),
                        raw[:200])
        box = message.replace(self.dir, "~")   # the home folder is written ~
        self.assertIsNotNone(vt.find(box), vt.dump())
        # Line 1 took effect: the auto-invitation is up.
        vt.wait_until(lambda v: self.look_up_auto() == talkmsg.SUCCESS, 15,
                      what="auto-invitation")

    def test_key_that_cannot_be_kept_is_said_and_murmo_starts(self):
        # The data folder would be under a plain file: the key is for this run.
        blocker = os.path.join(self.dir, "file")
        open(blocker, "w").close()
        env = {k: v for k, v in os.environ.items() if k != "MURMO_HOME"}
        env.update(HOME=self.dir, XDG_DATA_HOME=os.path.join(blocker, "share"))
        vt = self.on_host([MURMO, "ghost"], env)
        vt.wait_for("Murmo Error", timeout=30)
        self.assertIsNotNone(vt.find("key for this run only: cannot keep it in "
                                     "~/file/share/murmo (Not a directory)"), vt.dump())
        vt.wait_until(lambda v: self.look_up_auto() == talkmsg.SUCCESS, 15,
                      what="auto-invitation")

    def test_sigterm_restores_the_terminal_and_withdraws_the_auto_invitation(self):
        d = shlex.quote(self.dir)
        vt = self.on_host(["sh", "-c",
            "stty -g > %s/before; echo $$ > %s/sh; %s ghost; echo $? > %s/status; "
            "stty -g > %s/after; sleep 30" % (d, d, shlex.quote(MURMO), d, d)],
            env=dict(os.environ, MURMO_HOME=self.dir))
        vt.wait_for("[Ringing ghost...]", timeout=30)
        vt.wait_until(lambda v: self.look_up_auto() == talkmsg.SUCCESS, 15,
                      what="auto-invitation")
        sh = int(read(os.path.join(self.dir, "sh")))
        with open("/proc/%d/task/%d/children" % (sh, sh)) as f:
            murmo_pid = int(f.read().split()[0])
        before = read(os.path.join(self.dir, "before"))
        tty = os.readlink("/proc/%d/fd/0" % murmo_pid)
        running = subprocess.run(["stty", "-g", "-F", tty], capture_output=True, text=True)
        self.assertNotEqual(running.stdout, before)   # murmo changed the modes
        os.kill(murmo_pid, signal.SIGTERM)
        status = os.path.join(self.dir, "status")
        after = os.path.join(self.dir, "after")
        vt.wait_until(lambda v: os.path.exists(after) and read(after).endswith("\n"), 15,
                      what="murmo ended")
        self.assertEqual(read(status).strip(), "3")
        self.assertEqual(read(os.path.join(self.dir, "after")), before)
        self.assertEqual(self.look_up_auto(), talkmsg.NOT_HERE)


if __name__ == "__main__":
    unittest.main()
