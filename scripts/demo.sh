#!/usr/bin/env bash
# Demonstration (as root): builds murmo and voctod, makes two test hosts
# (network namespaces "hosta" and "hostb", each with its own voctod), and
# runs a conversation between two murmo sessions in tmux (root on each
# host): both type a few lines, and both screens are shown.
#
#   scripts/demo.sh          run the conversation, show the screens, clean up
#   scripts/demo.sh --stay   leave the tmux session open to attach and type;
#                            the test hosts are removed when it ends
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
import shlex
import subprocess
import time

import netns

SESSION = "murmo-demo-%d" % os.getpid()
murmo, voctod = os.environ["MURMO_BIN"], os.environ["VOCTOD_BIN"]


def tmux(*args, **kw):
    return subprocess.run(["tmux"] + list(args), check=True, text=True,
                          capture_output=True, **kw).stdout


def pane_cmd(host, callee):
    return shlex.join(host.command(["env", "TERM=xterm", murmo, callee]))


def type_slowly(pane, text):
    for ch in text:
        tmux("send-keys", "-t", pane, "-l", ch)
        time.sleep(0.03)


def show(pane, title):
    print("=" * 30, title, "=" * 30)
    print(tmux("capture-pane", "-p", "-t", pane))


def step(text):
    print("==", text, flush=True)


step("making two test hosts, hosta and hostb (network namespaces)")
with netns.Network(["hosta", "hostb"]) as net:
    hosta, hostb = net["hosta"], net["hostb"]
    step("starting voctod on each host (console mode: calls show on its output)")
    for host in (hosta, hostb):
        host.popen([voctod, "-c"], stdout=subprocess.DEVNULL)   # calls on its console
    time.sleep(0.5)

    step("root@hostb calls root@hosta; root@hosta answers with murmo root@hostb")
    # hostb calls first: its murmo leaves an invitation and rings hosta
    # (hosta's voctod shows the call); hosta then answers with
    # "murmo root@hostb" and connects to that invitation.
    tmux("new-session", "-d", "-s", SESSION, "-x", "80", "-y", "49",
         pane_cmd(hostb, "root@hosta"))
    time.sleep(2)
    tmux("split-window", "-v", "-b", "-t", SESSION, "-l", "24",
         pane_cmd(hosta, "root@hostb"))
    alice, bob = SESSION + ".0", SESSION + ".1"
    time.sleep(3)

    step("the conversation: both type, every key shows on the other side")
    type_slowly(alice, "Hello Bob, every key shows up as I type it.\r")
    type_slowly(bob, "Hi Alice! I see you typing, letter by letter.\r")
    type_slowly(alice, "Typo heer")
    tmux("send-keys", "-t", alice, "BSpace", "BSpace")
    type_slowly(alice, "re: erase works across too.\r")
    time.sleep(1)
    show(alice, "hosta")
    show(bob, "hostb")

    if os.environ.get("STAY") == "1":
        print("The conversation is open: tmux attach -t %s" % SESSION)
        print("(Escape opens the menu, Ctrl-C leaves; the hosts go when both leave.)")
        while subprocess.run(["tmux", "has-session", "-t", SESSION],
                             capture_output=True).returncode == 0:
            time.sleep(1)
    else:
        subprocess.run(["tmux", "kill-session", "-t", SESSION], capture_output=True)
step("test hosts removed")
PY
