"""What a test needs from the machine, checked before it starts.

A test that runs a program beyond the basics every Debian has, or names a
terminal description, says so at the top, after its imports::

    import preflight
    preflight.require("iptables", "talk", terminfo=["glasstty"])

A shell script runs ``python3 tests/support/preflight.py PROGRAM... || exit 1``.
When something is missing the test stops at once with one line that names
it and the Debian package that holds it (exit status 1); nothing else runs.
Every program and entry must be in PACKAGES, and every package there in
scripts/install_deps.sh (a test in tests/scripts checks that).
"""

import importlib.util
import os
import shutil
import subprocess
import sys

# Name -> the Debian package that holds it: programs, terminal descriptions,
# Python modules.
PACKAGES = {
    "ip": "iproute2",
    "iptables": "iptables",
    "talk": "talk",
    "less": "less",
    "nano": "nano",
    "vi": "vim-tiny",
    "vim": "vim",
    "git": "git",
    "htop": "htop",
    "script": "bsdutils",
    "top": "procps",
    "infocmp": "ncurses-bin",
    "groff": "groff-base",
    "systemd-analyze": "systemd",
    "tmux": "tmux",
    "cmake": "cmake",
    "dpkg-buildpackage": "dpkg-dev",
    "dpkg-deb": "dpkg",
    "dh": "debhelper",
    "fakeroot": "fakeroot",
    "lintian": "lintian",
}
TERMINFO = {
    "vt100": "ncurses-base",
    "xterm": "ncurses-base",
    "dumb": "ncurses-base",
    "glasstty": "ncurses-term",
}
MODULES = {
    "pexpect": "python3-pexpect",
    "pyte": "python3-pyte",
}


def _package(table, name):
    if name not in table:
        raise KeyError("preflight: %r has no Debian package in preflight.py; add it there "
                       "and to scripts/install_deps.sh" % name)
    return table[name]


def _has_terminfo(name):
    # The lookup ncurses itself does, for the default environment.
    env = {k: v for k, v in os.environ.items() if k not in ("TERMINFO", "TERMINFO_DIRS")}
    return subprocess.run(["infocmp", "-1", name], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, env=env).returncode == 0


def missing(programs=(), terminfo=(), modules=()):
    """(kind, name, package) of each thing not installed here."""
    want = [("program", p, _package(PACKAGES, p)) for p in programs]
    want += [("Python module", m, _package(MODULES, m)) for m in modules]
    want += [("terminal description", t, _package(TERMINFO, t)) for t in terminfo]
    if terminfo and shutil.which("infocmp") is None:
        want.insert(0, ("program", "infocmp", PACKAGES["infocmp"]))
    return [w for w in want if not _installed(w[0], w[1])]


def _installed(kind, name):
    if kind == "program":
        return shutil.which(name) is not None
    if kind == "Python module":
        return importlib.util.find_spec(name) is not None
    return shutil.which("infocmp") is not None and _has_terminfo(name)


def require(*programs, terminfo=(), modules=()):
    """Ends this process with one line on standard error unless every
    program, terminal description and Python module named is installed."""
    gaps = missing(programs, terminfo, modules)
    if not gaps:
        return
    what = ", ".join("%s %s (Debian package %s)" % g for g in gaps)
    test = os.path.basename(sys.argv[0]) or "test"
    print("%s: not installed: %s; scripts/install_deps.sh installs it" % (test, what),
          file=sys.stderr, flush=True)
    sys.exit(1)


if __name__ == "__main__":   # from a shell script: preflight.py PROGRAM...
    require(*sys.argv[1:])
