#!/usr/bin/env bash
# Demonstration (as root): builds murmo and voctod, makes three test hosts
# (network namespaces "hosta", "hostb" and "hostc", each with its own voctod
# in normal mode) with a user of their own each (alice, bob, carol: private
# password files under /etc/netns/<host>/, login records in a private /run
# of each host), and shows a call as people make it, in tmux: alice calls
# bob; voctod writes the call on bob's terminal, naming the command that
# answers it; bob runs that command; they talk; carol calls alice, alice
# lets her in, bob is asked to bring her in too, and all three talk.
#
#   scripts/demo.sh          run the conversation, show the screens, clean up
#   scripts/demo.sh --stay   leave the tmux session open to attach and type;
#                            the test hosts are removed when it ends
#
# Nothing of the machine's own /etc or /run changes; the hosts, their files
# and the users go when the demo ends.
#
# It installs only what it needs (a compiler, cmake, ncurses, tmux, iproute2)
# and builds in build-demo/ (or $MURMO_DEMO_BUILD), never in build/.
set -euo pipefail
cd "$(dirname "$0")/.."

stay=0
[ "${1:-}" = "--stay" ] && stay=1
build=${MURMO_DEMO_BUILD:-build-demo}
jobs=${JOBS:-$(nproc)}

step() { printf '== %s\n' "$*"; }

step "installing what the demo needs (if anything is missing)"
scripts/install_deps.sh demo
step "building murmo and voctod in $build/ (a minute or two)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target murmo voctod >/dev/null
step "built: $build/murmo and $build/voctod"

STAY=$stay MURMO_BIN="$(realpath "$build/murmo")" VOCTOD_BIN="$(realpath "$build/voctod")" \
PYTHONPATH="$PWD/tests/support" /usr/bin/python3 - <<'PY'
import os
import re
import shlex
import shutil
import struct
import grp
import subprocess
import tempfile
import time

import netns

SESSION = "murmo-demo-%d" % os.getpid()
murmo, voctod = os.environ["MURMO_BIN"], os.environ["VOCTOD_BIN"]
PEOPLE = [("hosta", "alice"), ("hostb", "bob"), ("hostc", "carol")]
# struct utmp of glibc on x86_64 (384 bytes): type, pid, line, id, user, host, ...
UTMP = struct.Struct("<hxxi32s4s32s256shhi2i4i20s")
USER_PROCESS = 7


def tmux(*args):
    return subprocess.run(["tmux"] + list(args), check=True, text=True,
                          capture_output=True).stdout


def step(text):
    print("==", text, flush=True)


class Person:
    """A user of one test host: an entry in the host's own password file,
    a home, the host's own /run (its login records), a login session on a
    tmux pane."""

    def __init__(self, net, host, name, top):
        # Known on the test hosts only (their own /etc/passwd), as is the
        # account voctod becomes.
        user = net.add_user(name)
        self.host, self.name, self.uid, self.home = net[host], name, user.pw_uid, user.pw_dir
        self.run = os.path.join(top, host + "-run")
        os.makedirs(self.run)
        self.pane = None

    def on_host(self, argv):
        """argv with the host's own /run, for the host to run."""
        return ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /run && exec "$@"',
                self.run, *argv]

    def log_in(self, pane):
        """Records a login session of this person on the pane's terminal."""
        self.pane = pane
        line = tmux("display", "-p", "-t", pane, "#{pane_tty}").strip()[len("/dev/"):]
        with open(os.path.join(self.run, "utmp"), "wb") as f:
            f.write(UTMP.pack(USER_PROCESS, os.getpid(), line.encode(), line[-4:].encode(),
                              self.name.encode(), b"", 0, 0, 0, 0, 0,
                              int(time.time()), 0, 0, 0, b""))
        tty = "/dev/" + line   # the pane's own terminal, gone with the pane
        os.chown(tty, self.uid, grp.getgrnam("tty").gr_gid)   # as login leaves it
        os.chmod(tty, 0o620)   # mesg y: the terminal takes calls

    def shell(self):
        """The pane's command: this person's shell, murmo on its PATH."""
        path = os.path.dirname(murmo) + ":/usr/local/bin:/usr/bin:/bin"
        return shlex.join(self.host.command(self.on_host(["runuser", "-u", self.name, "--", "env", "-i",
                                        "HOME=" + self.home, "USER=" + self.name,
                                        "TERM=xterm", "PATH=" + path, "PS1=%s$ " % self.name,
                                        "/bin/sh"])))

    def type(self, text, enter=True):
        for ch in text:
            tmux("send-keys", "-t", self.pane, "-l", ch)
            time.sleep(0.03)
        if enter:
            tmux("send-keys", "-t", self.pane, "Enter")

    def screen(self):
        return tmux("capture-pane", "-p", "-t", self.pane)

    def wait_for(self, pattern, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            m = re.search(pattern, self.screen())
            if m:
                return m
            time.sleep(0.2)
        raise SystemExit("demo: %r did not show on %s's screen:\n%s"
                         % (pattern, self.name, self.screen()))

    def show(self, title):
        print("=" * 25, "%s on %s: %s" % (self.name, self.host.name, title), "=" * 25)
        print(self.screen().rstrip("\n"))


top = tempfile.mkdtemp(prefix="murmo-demo-")
os.chmod(top, 0o755)
try:
    # The programs where the users may run them (the build may be in a
    # folder of root's), as an install puts them on everybody's PATH.
    bin_dir = os.path.join(top, "bin")
    os.makedirs(bin_dir)
    murmo = shutil.copy(murmo, bin_dir)
    voctod = shutil.copy(voctod, bin_dir)
    step("making three test hosts with a user each: alice@hosta, bob@hostb, carol@hostc")
    with netns.Network([h for h, _ in PEOPLE]) as net:
        alice, bob, carol = (Person(net, h, n, top) for h, n in PEOPLE)
        step("starting voctod on each host (normal mode: calls ring the callee's terminal)")
        for p in (alice, bob, carol):
            p.host.popen(p.on_host(["env", "PATH=%s:/usr/sbin:/usr/bin:/sbin:/bin" % bin_dir,
                                    voctod]), stdout=subprocess.DEVNULL)
        tmux("new-session", "-d", "-s", SESSION, "-x", "80", "-y", "76", alice.shell())
        tmux("split-window", "-v", "-t", SESSION, "-l", "50", bob.shell())
        tmux("split-window", "-v", "-t", SESSION, "-l", "25", carol.shell())
        for p, pane in zip((alice, bob, carol), ("0", "1", "2")):
            p.log_in("%s.%s" % (SESSION, pane))
            p.wait_for(r"%s\$" % p.name)
        time.sleep(0.5)

        step("alice calls bob: murmo bob@hostb")
        alice.type("murmo bob@hostb")
        alice.wait_for(r"Ringing bob")
        m = bob.wait_for(r"respond with:\s+(\S+) alice@hosta")
        step("voctod on hostb writes the call on bob's terminal")
        bob.show("the call on his terminal")

        step("bob answers with the command it names: %s alice@hosta" % m.group(1))
        bob.type("clear", enter=True)
        bob.type("%s alice@hosta" % m.group(1))
        # Two murmos: the window titles say their stream is private.
        alice.wait_for(r"= bob@hostb \[private\] =")
        bob.wait_for(r"= alice@hosta \[private\] =")

        step("the conversation: every key shows on the other side as it is typed")
        alice.type("Hello Bob, every key shows up as I type it.", enter=True)
        bob.type("Hi Alice! I see you typing, letter by letter.", enter=True)
        bob.wait_for("Hello Bob")
        alice.wait_for("letter by letter")

        step("carol joins: she calls alice, alice lets her in, bob brings her in too")
        carol.type("murmo alice@hosta")
        alice.wait_for(r"Talk to carol@hostc\?")
        alice.type("y", enter=False)
        bob.wait_for(r"Import carol@hostc\?")
        bob.type("y", enter=False)
        for p, others in ((alice, "bob@hostb|carol@hostc"), (bob, "carol@hostc"),
                          (carol, "bob@hostb")):
            p.wait_for(r"= (%s) \[private\] =" % others)
        carol.wait_for(r"= alice@hosta \[private\] =")
        carol.wait_for(r"= bob@hostb \[private\] =")
        carol.type("Hello both, three windows each now.", enter=True)
        alice.wait_for("three windows each")
        bob.wait_for("three windows each")
        time.sleep(0.5)
        for p in (alice, bob, carol):
            p.show("three parties")

        if os.environ.get("STAY") == "1":
            print("The conversation is open: tmux attach -t %s" % SESSION)
            print("(Escape opens the menu, Ctrl-C leaves; exit each shell to end the demo.)")
            while subprocess.run(["tmux", "has-session", "-t", SESSION],
                                 capture_output=True).returncode == 0:
                time.sleep(1)
        subprocess.run(["tmux", "kill-session", "-t", SESSION], capture_output=True)
finally:
    subprocess.run(["tmux", "kill-session", "-t", SESSION], capture_output=True)
    shutil.rmtree(top, ignore_errors=True)
step("test hosts and their users removed")
PY
