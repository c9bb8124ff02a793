#!/usr/bin/env bash
# Demonstration (as root): builds voctod, starts it on a test host "alpha"
# (a network namespace), sends it one ANNOUNCE from a host "beta" and shows
# what the daemon's console received. Removes the test hosts at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target voctod >/dev/null

VOCTOD_BIN="$PWD/build/daemon/voctod" PYTHONPATH="$PWD/tests/support" /usr/bin/python3 - <<'PY'
import os
import subprocess

import netns
import talkmsg
from console_reader import ConsoleReader

with netns.Network(["alpha", "beta"]) as net:
    alpha, beta = net["alpha"], net["beta"]
    print("test hosts: alpha %s, beta %s" % (alpha.addr, beta.addr))
    daemon = alpha.popen([os.environ["VOCTOD_BIN"]], stdout=subprocess.PIPE)
    console = ConsoleReader(daemon)
    console.wait_for(b"started on port:518\n")
    with talkmsg.Client(beta.addr, sock=beta.socket()) as client:
        request = talkmsg.request(talkmsg.ANNOUNCE, "alice", "bob",
                                  addr=(beta.addr, 4000), ctl_addr=client.ctl_addr)
        print("beta: alice announces a call to bob at alpha's voctod")
        answer = client.exchange(request, (alpha.addr, 518))
    if answer is None:
        raise SystemExit("no answer from voctod")
    print("answer: %s, id %d" % (talkmsg.ANSWER_NAMES[answer.answer], answer.id))
    out = console.wait_for(b"vocto: respond with:")
    print("--- alpha's console ---")
    print(out.decode("ascii", "replace").replace("\a", "").replace("\r", ""), end="")
    print("--- end of console ---")
print("test hosts removed")
PY
