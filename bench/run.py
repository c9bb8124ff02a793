#!/usr/bin/python3
"""The benchmark: murmo and voctod side by side with their anchors.

Run as root (it makes network namespace hosts). scripts/bench.sh builds in
release mode and calls this; the test suite runs it with --smoke (tiny
sizes, a table to a scratch file) to keep it working. It reports; it never
fails on a figure. It exits non-zero only when a figure could not be
measured at all.

Binaries come from the environment (MURMO_BIN, VOCTOD_BIN, BENCH_LOAD_BIN,
BENCH_NULL_BIN, BENCH_FEED_BIN) or from --build DIR. The anchors are the
standard talk program and socat, found on PATH.
"""

import argparse
import datetime
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(ROOT, "tests", "support")]

import cat_compare   # noqa: E402
import logins     # noqa: E402
import netns      # noqa: E402
import pairs      # noqa: E402
import measures   # noqa: E402

FULL = dict(latency_rounds=5, keystrokes=40, bulk_sizes=[64 << 10, 1 << 20], bulk_reps=3,
            load_rounds=3, load_seconds=3.0, entries=[10, 10000], setup_reps=5,
            idle_seconds=60.0, windows=8, conversation=4 << 20, callgrind_bytes=256 << 10,
            bulk_timeout=180, login_records=[10, 100000], cat_mb=10, cat_rounds=3)
SMOKE = dict(latency_rounds=2, keystrokes=3, bulk_sizes=[4 << 10], bulk_reps=1,
             load_rounds=1, load_seconds=0.3, entries=[10, 100], setup_reps=1,
             idle_seconds=2.0, windows=3, conversation=16 << 10, callgrind_bytes=4 << 10,
             bulk_timeout=60, login_records=[10, 1000], cat_mb=0.05, cat_rounds=1)

BEGIN = "<!-- bench:begin (written by bench/run.py; edit outside these marks) -->"
END = "<!-- bench:end -->"


def log(*args):
    print("bench:", *args, file=sys.stderr, flush=True)


# -- statistics ------------------------------------------------------------

def median(xs):
    return statistics.median(xs) if xs else None


def pct(xs, p):
    if not xs:
        return None
    xs = sorted(xs)
    k = min(len(xs) - 1, max(0, int(round(p / 100 * (len(xs) - 1)))))
    return xs[k]


def spread(xs, fmt):
    xs = [x for x in xs if x is not None]
    if len(xs) < 2:
        return ""
    return " (%s–%s)" % (fmt(min(xs)), fmt(max(xs)))


def us(x):
    return "%.0f µs" % (x * 1e6)


def mbs(x):
    return "%.2f MB/s" % (x / 1e6) if x >= 1e5 else "%.1f kB/s" % (x / 1e3)


def rate(x):
    return "%.0f req/s" % x


def kib(x):
    return "%.0f KiB" % x


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


# -- the run -----------------------------------------------------------------

class Bench:
    def __init__(self, args, sizes):
        self.args = args
        self.s = sizes
        self.r = {}          # figure name -> values
        self.errors = []
        self.rnd = random.Random(7)
        self.pastes = 0
        self.bins = args.bins
        self.tmp = tempfile.mkdtemp(prefix="bench-")
        # No questions: a question holds the peers' text in the sockets.
        self.home_auto = self.murmorc("auto", "set auto-invite on\nset auto-ring on\n")
        self.home_conf = self.murmorc("conf", "set auto-invite on\nset auto-ring on\n")

    def murmorc(self, name, text):
        d = os.path.join(self.tmp, name)
        os.makedirs(d)
        with open(os.path.join(d, "murmorc"), "w") as f:
            f.write(text)
        return d

    def step(self, what, fn):
        log(what)
        try:
            fn()
        except Exception as e:
            log("FAILED:", what, e)
            traceback.print_exc()
            self.errors.append("%s: %s" % (what, e))

    def run(self):
        with netns.Network([]) as net:
            self.net = net
            self.idle = None
            self.step("idle client (started)", self.start_idle)
            self.step("pairs: keystroke latency and bulk text", self.pairs)
            self.step("daemon throughput", self.daemon)
            self.step("ANNOUNCE with many login records", self.announce_logins)
            self.step("set-up", self.setup)
            self.step("memory of 8 windows and of a long conversation", self.memory)
            self.step("instructions per text byte", self.callgrind)
            self.step("cat of a file under -s beside tmux", self.cat_file)
            self.step("idle client (finished)", self.finish_idle)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def hosts(self, *names):
        for n in names:
            if n not in self.net.hosts:
                self.net.add_host(n)

    # -- idle
    def start_idle(self):
        self.hosts("idle")
        measures.start_voctod(self.net["idle"], self.bins["voctod"])
        self.idle = measures.IdleWatch(self.net, "idle", self.bins["murmo"], self.home_auto)

    def finish_idle(self):
        if not self.idle:
            raise RuntimeError("no idle client")
        left = self.s["idle_seconds"] - self.idle.elapsed()
        if left > 0:
            log("waiting %.0f s more for the idle client" % left)
            time.sleep(left)
        self.r["idle"] = self.idle.finish()

    # -- pairs
    def pairs(self):
        # The talk pair has hosts of its own: a talk call to a user whose murmo
        # waits on the host is handed to that murmo.
        self.hosts("hosta", "hostb", "talka", "talkb", "cleara", "clearb")
        for h in ("hosta", "hostb", "talka", "talkb", "cleara", "clearb"):
            measures.start_voctod(self.net[h], self.bins["voctod"])
        made = []
        try:
            made.append(pairs.MurmoPair(self.net, "hosta", "hostb", self.bins["murmo"],
                                        self.home_auto))
            # The same pair with its stream kept clear: what encryption costs.
            made.append(pairs.MurmoPair(self.net, "cleara", "clearb", self.bins["murmo"],
                                        self.home_auto, clear=True))
            if shutil.which("talk"):
                made.append(pairs.TalkPair(self.net, "talka", "talkb"))
            else:
                self.errors.append("talk is not installed: no talk anchor")
            if shutil.which("socat"):
                made.append(pairs.RelayPair(self.net, "hosta", "hostb"))
            else:
                self.errors.append("socat is not installed: no relay anchor")
            self.warm_up(made)
            self.latency(made)
            murmo = made[0]
            before = [measures.proc_status(t.pid) for t in murmo.terms()]
            self.bulk(made)
            after = [measures.proc_status(t.pid) for t in murmo.terms()]
            self.r["pair_rss"] = (before, after)
        finally:
            for p in made:
                p.close()

    def rotated(self, made, i):
        k = i % len(made)
        return made[k:] + made[:k]

    def warm_up(self, made):
        """A few keys and a paste that are not counted: the first of each is
        slower (caches, page faults, TCP windows)."""
        for p in made:
            p.latency_round(3, self.rnd)
            self.pastes += 1
            p.paste(pairs.text_lines(16 << 10, seed=5), pairs.end_marker(self.pastes),
                    self.s["bulk_timeout"])

    def latency(self, made):
        times = {p.name: [] for p in made}
        round_medians = {p.name: [] for p in made}
        lost = {p.name: 0 for p in made}
        for i in range(self.s["latency_rounds"]):
            for p in self.rotated(made, i):
                got = p.latency_round(self.s["keystrokes"], self.rnd)
                ok = [t for t in got if t is not None]
                lost[p.name] += len(got) - len(ok)
                times[p.name] += ok
                if ok:
                    round_medians[p.name].append(median(ok))
        self.r["latency"] = {n: dict(median=median(t), p90=pct(t, 90), count=len(t),
                                     lost=lost[n], rounds=round_medians[n])
                             for n, t in times.items()}
        for n, v in self.r["latency"].items():
            if not v["count"]:
                self.errors.append("no keystroke of %s showed" % n)

    def bulk(self, made):
        res = {}
        for size in self.s["bulk_sizes"]:
            data = pairs.text_lines(size)
            runs = {p.name: [] for p in made}
            for i in range(self.s["bulk_reps"]):
                for p in self.rotated(made, i):
                    self.pastes += 1
                    marker = pairs.end_marker(self.pastes)
                    got = p.paste(data, marker, self.s["bulk_timeout"])
                    if got is None:
                        log("%s: %d bytes did not arrive%s" % (
                            p.name, size, "" if p.alive() else ": the pair has broken up"))
                        continue
                    seconds, drawn = got
                    runs[p.name].append((size / seconds, drawn / size))
            res[size] = runs
            for n, v in runs.items():
                if not v:
                    self.errors.append("bulk %d: %s never showed the end marker" % (size, n))
        self.r["bulk"] = res

    # -- daemon
    def daemon(self):
        self.hosts("dsmall", "dlarge", "dnull")
        small, large = self.s["entries"]
        procs = {}
        for h in ("dsmall", "dlarge"):
            procs[h], _ = measures.start_voctod(self.net[h], self.bins["voctod"])
        null = self.net["dnull"].popen([self.bins["null"], "518"], stdout=subprocess.PIPE)
        null.stdout.readline()
        runs = {"null": [], "small": [], "large": []}
        fills = {}
        for i in range(self.s["load_rounds"]):
            order = ["null", "small", "large"]
            k = i % 3
            for which in order[k:] + order[:k]:
                host = {"null": "dnull", "small": "dsmall", "large": "dlarge"}[which]
                if which != "null":
                    # Fresh entries: they expire after a minute.
                    fills[which] = measures.run_load(self.net[host], self.bins["load"], "fill",
                                                     small if which == "small" else large)
                got = measures.run_load(self.net[host], self.bins["load"], "run",
                                        self.s["load_seconds"])
                runs[which].append(float(got["rate"]))
        rss = measures.proc_status(procs["dlarge"].pid)
        self.r["daemon"] = dict(runs=runs, fills=fills, large_rss=rss, entries=(small, large))

    # -- ANNOUNCE and the login records
    def announce_logins(self):
        """ANNOUNCEs for a user who is not logged in (each looks the login
        records up, then answers NOT_HERE) at daemons with few and with many
        records."""
        self.hosts("lsmall", "llarge")
        counts = dict(zip(("small", "large"), self.s["login_records"]))
        for which, count in counts.items():
            run = os.path.join(self.tmp, "run-" + which)
            os.makedirs(run)
            logins.write_many_logins(os.path.join(run, "utmp"), count, ("somebody", "pts/0"))
            measures.start_voctod(self.net["l" + which], self.bins["voctod"], run=run)
        runs = {"small": [], "large": []}
        for i in range(self.s["load_rounds"]):
            for which in (["small", "large"] if i % 2 == 0 else ["large", "small"]):
                got = measures.run_load(self.net["l" + which], self.bins["load"], "announce",
                                        self.s["load_seconds"])
                runs[which].append(float(got["rate"]))
        self.r["announce_logins"] = dict(runs=runs, records=counts)

    # -- set-up
    def setup(self):
        self.hosts("seta", "setb")
        measures.start_voctod(self.net["seta"], self.bins["voctod"])
        _, console_b = measures.start_voctod(self.net["setb"], self.bins["voctod"], debug=True)
        times = []
        for _ in range(self.s["setup_reps"]):
            times.append(measures.set_up_once(self.net, "seta", "setb", self.bins["murmo"],
                                              self.home_auto, console_b))
        self.r["setup"] = times
        self.hosts("setd")   # no talk daemon there
        times = []
        for _ in range(self.s["setup_reps"]):
            # The host limits its port-unreachable messages (about one a
            # second after a burst of six): runs far enough apart.
            time.sleep(2.0)
            times.append(measures.no_daemon_once(self.net, "seta", "setd", self.bins["murmo"],
                                                 self.home_auto))
        self.r["no_daemon"] = times

    # -- memory
    def memory(self):
        for attempt in range(2):
            names = ["conf%d%c" % (i, "ab"[attempt]) for i in range(self.s["windows"])]
            self.hosts(*names)
            for h in names:
                measures.start_voctod(self.net[h], self.bins["voctod"])
            try:
                a, peers = measures.conference(self.net, names, self.bins["murmo"],
                                               self.home_conf, self.home_conf)
                break
            except TimeoutError as e:
                if attempt:
                    raise
                log("the conference did not form; once more on new hosts:", e)
        everyone = [a] + peers
        try:
            opened = measures.proc_status(a.pid)
            # A long conversation: text from A to every peer and from one
            # peer to everyone, in turns.
            chunk = pairs.text_lines(64 << 10, seed=3)
            sent = 0
            half = None
            while sent < self.s["conversation"]:
                if half is None and sent >= self.s["conversation"] // 2:
                    # Buffers have grown to what this conversation needs:
                    # the second half must not add to them.
                    half = measures.proc_status(a.pid)
                for who in (a, peers[0]):
                    who.write_all(chunk[:min(len(chunk), self.s["conversation"] - sent)],
                                  timeout=60, others=everyone)
                ptyterm_settle(everyone)
                sent += len(chunk)
            after = measures.proc_status(a.pid)
            self.r["memory"] = dict(opened=opened, half=half or opened, after=after,
                                    windows=len(names), conversation=sent)
        finally:
            for t in everyone:
                t.close()

    # -- callgrind
    def callgrind(self):
        if os.environ.get("BENCH_SKIP_CALLGRIND"):
            log("skipped: valgrind cannot run a sanitizer build")
            return
        if not shutil.which("valgrind"):
            raise RuntimeError("valgrind is not installed")
        text = pairs.text_lines(self.s["callgrind_bytes"])
        per_byte, drawn = measures.callgrind_per_byte(self.bins["feed"], text)
        burst, burst_drawn = measures.callgrind_per_byte(self.bins["feed"], text, 8)
        self.r["callgrind"] = dict(per_byte=per_byte, drawn=drawn, burst=burst,
                                   burst_drawn=burst_drawn, size=self.s["callgrind_bytes"])


    # -- cat under -s
    def cat_file(self):
        """The time until the last line of a file cat'ed in A's murmo -s shows
        on B's terminal, and in a tmux pane on its client's; fresh hosts
        each round (no auto-invitation of an earlier B is left)."""
        if not shutil.which("tmux"):
            raise RuntimeError("tmux is not installed")
        size = int(self.s["cat_mb"] * 1e6)
        runs = {"murmo": [], "tmux": []}
        for k in range(self.s["cat_rounds"]):
            a, b = "cat%da" % k, "cat%db" % k
            self.hosts(a, b)
            for h in (a, b):
                measures.start_voctod(self.net[h], self.bins["voctod"])
            marker = pairs.end_marker(200 + k)
            path = os.path.join(self.tmp, "cat%d.txt" % k)
            with open(path, "wb") as f:
                f.write(pairs.text_lines(size, seed=k + 1) + marker + b"\n")
            runs["murmo"].append(cat_compare.run_murmo(self.net, self.bins["murmo"],
                                                       self.home_auto, path, marker, a, b))
            runs["tmux"].append(cat_compare.run_tmux(self.tmp, path, marker))
            os.unlink(path)
        for n, v in runs.items():
            if not any(v):
                self.errors.append("cat: %s never showed the file's last line" % n)
        self.r["cat"] = dict(runs=runs, size=size)


def ptyterm_settle(terms):
    import ptyterm
    ptyterm.settle(terms, 0.3, timeout=60)


# -- the table ---------------------------------------------------------------

def verdict(ok):
    if ok is None:
        return "n/a"
    return "met" if ok else "**missed**"


def table(b):
    r = b.r
    rows = []   # figure, murmo/voctod, talk pair, raw relay / floor, target, verdict

    lat = r.get("latency", {})
    m, t, f = lat.get("murmo"), lat.get("talk"), lat.get("relay")

    def lat_cell(v):
        if not v or not v["count"]:
            return "n/a"
        cell = "median %s, p90 %s%s; %d keys" % (us(v["median"]), us(v["p90"]),
                                                  spread(v["rounds"], us), v["count"])
        if v["lost"]:
            cell += ", %d lost" % v["lost"]
        return cell

    if m:
        rt, rf = ratio(m["median"], t and t["median"]), ratio(m["median"], f and f["median"])
        ok = None if rt is None or rf is None else (rt <= 1.0 and rf <= 1.2)
        rows.append(("keystroke latency", lat_cell(m), lat_cell(t), lat_cell(f),
                     "median ≤ talk's (now %s), ≤ 1.2× relay's (now %s)"
                     % (fmt_ratio(rt), fmt_ratio(rf)), verdict(ok)))

    c = lat.get("murmo-clear")
    if m and c:
        rc = ratio(m["median"], c["median"])
        rows.append(("keystroke latency, private stream", lat_cell(m), "—",
                     "the same pair in clear: " + lat_cell(c),
                     "median ≤ 1.05× clear's (now %s)" % fmt_ratio(rc),
                     verdict(None if rc is None else rc <= 1.05)))

    for size, runs in sorted(r.get("bulk", {}).items()):
        def thr(name):
            v = runs.get(name) or []
            return median([x[0] for x in v]), [x[0] for x in v]

        def per(name):
            v = runs.get(name) or []
            return median([x[1] for x in v])

        def cell(name):
            tp, xs = thr(name)
            if tp is None:
                return "n/a"
            return "%s%s; %.2f B/B" % (mbs(tp), spread(xs, mbs), per(name))

        mt, tt, ft = thr("murmo")[0], thr("talk")[0], thr("relay")[0]
        rt, rf = ratio(mt, tt), ratio(mt, ft)
        pb = per("murmo")
        ok = None if rt is None or rf is None or pb is None else (
            rt >= 50 and rf >= 0.8 and pb <= 1.5)
        rows.append(("bulk text %s" % size_name(size), cell("murmo"), cell("talk"),
                     cell("relay"), "≥ 50× talk (now %s), ≥ 0.8× relay (now %s), ≤ 1.5 "
                     "terminal bytes per text byte" % (fmt_ratio(rt), fmt_ratio(rf)),
                     verdict(ok)))
        ct = thr("murmo-clear")[0]
        if ct is not None:
            rc = ratio(mt, ct)
            rows.append(("bulk text %s, private stream" % size_name(size), cell("murmo"), "—",
                         "the same pair in clear: " + cell("murmo-clear"),
                         "≥ 0.9× clear's (now %s)" % fmt_ratio(rc),
                         verdict(None if rc is None else rc >= 0.9)))

    d = r.get("daemon")
    if d:
        runs = d["runs"]
        small, large = d["entries"]
        ms, ml, mn = median(runs["small"]), median(runs["large"]), median(runs["null"])
        r1 = ratio(ms, mn)
        rows.append(("daemon throughput, %d entries" % small,
                     rate(ms) + spread(runs["small"], rate), "—",
                     "null responder " + rate(mn) + spread(runs["null"], rate),
                     "≥ 0.8× null responder (now %s)" % fmt_ratio(r1),
                     verdict(None if r1 is None else r1 >= 0.8)))
        r2 = ratio(ml, ms)
        held = d["fills"].get("large", {}).get("held", "?")
        rows.append(("daemon throughput, %s entries" % format(large, ","),
                     "%s%s (table checked: %s probes held)" % (rate(ml), spread(runs["large"], rate),
                                                               held),
                     "—", "—", "≥ 0.5× its %d-entry rate (now %s)" % (small, fmt_ratio(r2)),
                     verdict(None if r2 is None else r2 >= 0.5)))

    a = r.get("announce_logins")
    if a:
        runs, records = a["runs"], a["records"]
        ms, ml = median(runs["small"]), median(runs["large"])
        r3 = ratio(ml, ms)
        rows.append(("ANNOUNCE with %s login records (callee not logged in)"
                     % format(records["large"], ","),
                     rate(ml) + spread(runs["large"], rate), "—",
                     "the same with %d records: %s%s" % (records["small"], rate(ms),
                                                         spread(runs["small"], rate)),
                     "no slower than with %d (now %s)" % (records["small"], fmt_ratio(r3)),
                     verdict(None if r3 is None else r3 >= 0.9)))

    s = r.get("setup")
    if s:
        rows.append(("set-up (auto-invite path)", "%s%s; %d runs" % (ms_(median(s)),
                                                                   spread(s, ms_), len(s)),
                     "—", "—", "< 0.3 s", verdict(median(s) < 0.3)))
    s = r.get("no_daemon")
    if s:
        rows.append(("call to a host without a daemon, to its message",
                     "%s%s; %d runs" % (ms_(median(s)), spread(s, ms_), len(s)),
                     "—", "—", "< 1 s", verdict(median(s) < 1.0)))

    i = r.get("idle")
    if i:
        w = i["wakeups_per_min"]
        cell = "%s main-loop wake-ups/min, %.1f sleeps/min, CPU %.2f ms/min (over %.0f s)" % (
            "n/a" if w is None else "%.1f" % w, i["switches_per_min"], i["cpu_ms_per_min"],
            i["seconds"])
        floor = "a bare select() loop waking every 16 s: CPU %.2f ms/min" % (
            i["floor_cpu_ms_per_min"])
        # No CPU beyond what waking up costs this machine.
        ok = None if w is None else (
            w <= 4 and i["cpu_ms_per_min"] <= 1.5 * i["floor_cpu_ms_per_min"] + 1.0)
        rows.append(("idle, waiting for a callee", cell, "—", floor,
                     "≤ 4 wake-ups a minute, no measurable CPU beyond the wake-ups' own "
                     "(≤ 1.5× the bare loop's + 1 ms/min)", verdict(ok)))

    mem = r.get("memory")
    if mem:
        o, a = mem["opened"], mem["after"]
        h = mem["half"]
        cell = ("peak %s with %d windows open; resident %s → %s after half of %s of "
                "conversation → %s at its end"
                % (kib(o["VmHWM"]), mem["windows"], kib(o["VmRSS"]), kib(h["VmRSS"]),
                   size_name(mem["conversation"]), kib(a["VmRSS"])))
        pr = r.get("pair_rss")
        if pr:
            before, after = pr
            cell += "; pair A/B resident %s/%s → %s/%s after the bulk runs" % (
                kib(before[0]["VmRSS"]), kib(before[1]["VmRSS"]),
                kib(after[0]["VmRSS"]), kib(after[1]["VmRSS"]))
        grew = a["VmRSS"] - h["VmRSS"]
        rows.append(("memory, murmo", cell, "—", "—", "report; no growth over a long "
                     "conversation (second half: %+d KiB)" % grew,
                     "reported; " + verdict(grew <= 16)))
    if d:
        rows.append(("memory, voctod", "peak %s holding %s entries"
                     % (kib(d["large_rss"]["VmHWM"]), format(d["entries"][1], ",")),
                     "—", "—", "report", "reported"))

    c = r.get("callgrind")
    if c:
        rows.append(("CPU per text byte", "%.0f instructions per byte in show_input and the "
                     "screen updates with an update per 4096-byte read, %.0f with one per burst "
                     "of 8 reads "
                     "(callgrind, %s of text lines, curses on xterm; %.2f and %.2f terminal "
                     "bytes per text byte)" % (c["per_byte"], c["burst"], size_name(c["size"]),
                                               c["drawn"] or 0, c["burst_drawn"] or 0),
                     "—", "—", "≤ 100 per byte with one update per burst (now %.0f)" % c["burst"],
                     verdict(c["burst"] <= 100)))

    cat = r.get("cat")
    if cat:
        ms_runs = [x for x in cat["runs"]["murmo"] if x]
        tm_runs = [x for x in cat["runs"]["tmux"] if x]
        mm, tm = median(ms_runs), median(tm_runs)
        rc = ratio(mm, tm)

        def secs(x):
            return "%.2f s" % x

        def cat_cell(xs, v, prefix=""):
            return "n/a" if v is None else "%s%s%s; %d runs" % (prefix, secs(v), spread(xs, secs),
                                                              len(xs))
        rows.append(("cat of a %s file under `murmo -s`, until its last line shows on the peer"
                     % mb_name(cat["size"]), cat_cell(ms_runs, mm), "—",
                     cat_cell(tm_runs, tm, "tmux pane "), "≤ 2× tmux (now %s)" % fmt_ratio(rc),
                     verdict(None if rc is None else rc <= 2.0)))

    head = ("| figure | murmo / voctod | talk pair | raw relay / null responder | target "
            "(ratio now) | verdict |\n|---|---|---|---|---|---|\n")
    return head + "".join("| %s |\n" % " | ".join(row) for row in rows)


def fmt_ratio(x):
    return "n/a" if x is None else "%.2f×" % x


def ms_(x):
    return "%.0f ms" % (x * 1e3)


def mb_name(n):
    return "%g MB" % (n / 1e6)


def size_name(n):
    return "%d MiB" % (n >> 20) if n >= 1 << 20 and n % (1 << 20) == 0 else "%d KiB" % (n >> 10)


def machine():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "nproc %s, kernel %s %s%s" % (os.cpu_count(), platform.system(), platform.release(),
                                        ", " + model if model else "")


def report(b, command):
    when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    text = [BEGIN,
            "Run of %s on %s (%s)." % ("the smoke sizes" if b.args.smoke else "the full sizes",
                                       when, machine()),
            "Regenerate with `%s` (as root)." % command,
            "Medians, with the spread (smallest–largest over the rounds, the contenders "
            "run in turns) in brackets.",
            "", table(b)]
    if b.errors:
        text.append("\nNot measured:\n")
        text += ["- %s" % e for e in b.errors]
    text.append(END)
    return "\n".join(text) + "\n"


def write_report(path, block):
    old = ""
    if os.path.exists(path):
        with open(path) as f:
            old = f.read()
    if BEGIN in old and END in old:
        new = old[:old.index(BEGIN)] + block + old[old.index(END) + len(END) + 1:]
    else:
        new = "# Performance\n\n" + block
    with open(path, "w") as f:
        f.write(new)


def find_bins(args):
    build = args.build
    def pick(env, rel):
        if os.environ.get(env):
            return os.environ[env]
        if build:
            return os.path.join(build, rel)
        raise SystemExit("set %s or --build" % env)
    return dict(murmo=pick("MURMO_BIN", "murmo"),
                voctod=pick("VOCTOD_BIN", "voctod"),
                load=pick("BENCH_LOAD_BIN", "bench/bench_load"),
                null=pick("BENCH_NULL_BIN", "bench/bench_null_responder"),
                feed=pick("BENCH_FEED_BIN", "bench/bench_interp_feed"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--smoke", action="store_true", help="tiny sizes, to see it works")
    ap.add_argument("--build", help="build directory with the programs")
    ap.add_argument("--out", help="file to write the table to (docs/PERFORMANCE.md; "
                                  "with --smoke, only where given)")
    ap.add_argument("--command", default="scripts/bench.sh",
                    help="the command named in the report")
    args = ap.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("bench/run.py: run as root (it makes network namespaces)")
    args.bins = find_bins(args)
    for name, path in args.bins.items():
        if not os.access(path, os.X_OK):
            raise SystemExit("bench/run.py: %s not found at %s" % (name, path))
    b = Bench(args, SMOKE if args.smoke else FULL)
    t0 = time.monotonic()
    b.run()
    block = report(b, args.command)
    print(block)
    out = args.out or (None if args.smoke else os.path.join(ROOT, "docs", "PERFORMANCE.md"))
    if out:
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
        write_report(out, block)
        log("table written to", out)
    log("took %.0f s" % (time.monotonic() - t0))
    if b.errors:
        log("%d figure(s) not measured" % len(b.errors))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
