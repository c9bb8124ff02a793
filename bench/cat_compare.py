#!/usr/bin/python3
"""cat of a big file under murmo -s, beside the same in a tmux pane.

murmo: A runs ``murmo -s root@hostb`` (hosts are network namespaces), B's
murmo takes the call; in A's shell ``cat FILE``. tmux: a detached session
whose pane runs a shell, one client attached in a terminal; ``cat FILE`` is
typed into the pane. Each figure is the time from the command's line end
until the terminal of the viewer (B's murmo, the tmux client) shows the
file's last line, a marker of upper-case letters. Both terminals are 24 x 80
xterms read by this program.

    bench/cat_compare.py [--size MB] [--rounds N] [--build DIR]   (as root)
"""

import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, HERE)

import measures   # noqa: E402
import netns      # noqa: E402
import pairs      # noqa: E402
import ptyterm    # noqa: E402


def run_murmo(net, murmo, home, path, marker, host_a="hosta", host_b="hostb"):
    env = dict(os.environ, MURMO_HOME=home, COMSPEC="/bin/sh", LC_ALL="C")
    b = ptyterm.PtyTerm(net[host_b].command([murmo, "ghost"]), env=env, screen=True)
    a = None
    try:
        ptyterm.wait_until([b], lambda: "Ringing ghost..." in b.text(), 20, "B to wait")
        time.sleep(1.0)   # B's auto-invitation is left as its main loop starts
        a = ptyterm.PtyTerm(net[host_a].command([murmo, "-s", "root@" + host_b]), env=env,
                            screen=True)
        try:
            ptyterm.wait_until([a, b], lambda: "Keys now go to sh" in a.text()
                               and ("= root@%s " % host_a) in b.text(), 45, "the -s session")
        except TimeoutError:
            sys.stderr.write("A:\n%s\nB:\n%s\n" % (a.text(), b.text()))
            raise
        ptyterm.settle([a, b])
        a.screen = b.screen = None
        t0 = time.perf_counter()
        a.write_all(b"cat " + path.encode() + b"\r")
        return run_drained(a, b, marker, t0)
    finally:
        for t in (a, b):
            if t:
                t.close()


def run_drained(a, b, marker, t0, timeout=300):
    """Seconds from t0 until b shows the marker (None after `timeout`); a's
    output (a may be None) is read away meanwhile."""
    seen = bytearray()
    deadline = t0 + timeout
    fds = [b.fd] + ([a.fd] if a else [])
    while time.perf_counter() < deadline:
        ready, _, _ = select.select(fds, [], [], 0.5)
        if a and a.fd in ready:
            a.read_now()
        if b.fd in ready:
            seen += b.read_now()
            if marker in seen:
                return time.perf_counter() - t0
            del seen[:-len(marker)]
    return None


def run_tmux(tmp, path, marker):
    sock = os.path.join(tmp, "tmux.sock")
    tmux = ["tmux", "-S", sock, "-f", "/dev/null"]
    subprocess.run(tmux + ["new-session", "-d", "-x", "80", "-y", "24", "/bin/sh"], check=True,
                   env=dict(os.environ, LC_ALL="C"))
    client = ptyterm.PtyTerm(tmux + ["attach"], screen=True)
    try:
        ptyterm.wait_until([client], lambda: "[0]" in client.text(), 20, "the tmux client")
        ptyterm.settle([client])
        client.screen = None
        t0 = time.perf_counter()
        client.write_all(b"cat " + path.encode() + b"\r")
        return run_drained(None, client, marker, t0)
    finally:
        client.close()
        subprocess.run(tmux + ["kill-server"], stderr=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--size", type=float, default=10, help="file size in MB (10)")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build-bench"))
    args = ap.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("run as root (network namespaces)")
    murmo = os.path.join(args.build, "murmo")
    voctod = os.path.join(args.build, "voctod")
    tmp = tempfile.mkdtemp(prefix="bench-cat-")
    try:
        home = os.path.join(tmp, "home")
        os.makedirs(home)
        with open(os.path.join(home, "murmorc"), "w") as f:
            f.write("set auto-invite on\nset auto-ring on\n")
        results = {"murmo": [], "tmux": []}
        with netns.Network(["hosta", "hostb"]) as net:
            for h in ("hosta", "hostb"):
                measures.start_voctod(net[h], voctod)
            for k in range(args.rounds):
                marker = pairs.end_marker(100 + k)
                path = os.path.join(tmp, "big%d.txt" % k)
                with open(path, "wb") as f:
                    f.write(pairs.text_lines(int(args.size * 1e6), seed=k + 1) + marker + b"\n")
                results["murmo"].append(run_murmo(net, murmo, home, path, marker))
                results["tmux"].append(run_tmux(tmp, path, marker))
                print("round %d: murmo -s %s s, tmux %s s" % (k + 1, results["murmo"][-1],
                                                             results["tmux"][-1]), flush=True)
        m = sorted(x for x in results["murmo"] if x)
        t = sorted(x for x in results["tmux"] if x)
        if m and t:
            mm, tm = m[len(m) // 2], t[len(t) // 2]
            print("cat of %.0f MB: murmo -s %.2f s (%.2f-%.2f), tmux pane %.2f s (%.2f-%.2f): "
                  "%.2fx tmux" % (args.size, mm, m[0], m[-1], tm, t[0], t[-1], mm / tm))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
