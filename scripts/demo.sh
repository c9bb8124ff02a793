#!/usr/bin/env bash
# Demonstration (as root): builds murmo and voctod, makes two test hosts
# (network namespaces "hosta" and "hostb", each with its own voctod), and
# runs a conversation between two murmo sessions in tmux (root on each
# host): both type a few lines, and both screens are shown.
#
#   scripts/demo.sh          run the conversation, show the screens, clean up
#   scripts/demo.sh --stay   leave the tmux session open to attach and type;
#                            the test hosts are removed when it ends
set -euo pipefail
cd "$(dirname "$0")/.."

stay=0
[ "${1:-}" = "--stay" ] && stay=1

scripts/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target murmo voctod >/dev/null

STAY=$stay MURMO_BIN="$PWD/build/murmo" VOCTOD_BIN="$PWD/build/voctod" \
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


with netns.Network(["hosta", "hostb"]) as net:
    hosta, hostb = net["hosta"], net["hostb"]
    for host in (hosta, hostb):
        host.popen([voctod, "-c"], stdout=subprocess.DEVNULL)   # calls on its console
    time.sleep(0.5)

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
print("test hosts removed")
PY
