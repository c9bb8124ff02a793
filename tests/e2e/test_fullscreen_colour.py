"""Programs in colour under murmo -s, on both parties' screens.

A runs ``murmo -s root@hostb``; B accepts. Both murmos run on terminals
with colours. In A's shell each program runs under ``script``, which keeps a
copy of everything it writes. A's region and A's window on B's screen must
show, cell by cell (characters, colours, bold, underline, reverse), what
the reference terminal model (tests/support/xterm_model.py) shows for the
same output: git log in its pager, ls --color, vim with syntax colours,
htop, and less, which leaves the alternate screen when it quits.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

import callkit
import preflight
from vtscreen import title_pattern
from xterm_model import XtermScreen, screen_cells

import pyte

preflight.require("git", "htop", "vim", "less", "script")

NOTICE = callkit.SHELL_NOTICE
A_ON_B = "root@hosta"
# The viewers' terminals (pyte screens): colours, and nothing that pyte
# lacks or gets wrong (erasing in the background colour, scrolling by a
# count, repeating a character).
VIEWER_TERM = "xterm-color"


def reference(log_path, rows, cols):
    """The cells a terminal of rows x cols shows for what the program wrote."""
    with open(log_path, "rb") as f:
        data = f.read()
    data = data[data.find(b"\n") + 1:]   # script's own first line
    screen = XtermScreen(cols, rows)
    pyte.ByteStream(screen).feed(b"\x1b[?7h" + data)
    return comparable(screen_cells(screen))


def comparable(cells):
    """On a blank the foreground colour and bold cannot be seen."""
    return [[(t, None, bg, a & ~1) if t == " " else (t, fg, bg, a) for t, fg, bg, a in row]
            for row in cells]


def region_cells(vt, title, rows, cols):
    """The top-left rows x cols cells of the window of `title`, or None."""
    pat = title_pattern(title)
    starts = [r for r, line in enumerate(vt.text_rows()) if pat.match(line)]
    if not starts or starts[0] + rows >= vt.screen.lines:
        return None
    return comparable(screen_cells(vt.screen, starts[0] + 1, 0, rows, cols))


def text_of(cells):
    return "\n".join("".join(c[0] for c in row).rstrip() for row in cells or [])


def first_difference(got, want):
    for y, (a, b) in enumerate(zip(got or [], want)):
        for x, (p, q) in enumerate(zip(a, b)):
            if p != q:
                return "row %d column %d: %r, reference %r" % (y, x, p, q)
    return "none"


def make_files(d):
    """A git repository with long subjects, a directory for ls, a C file."""
    repo = os.path.join(d, "repo")
    os.makedirs(repo)
    git = ["git", "-C", repo, "-c", "user.name=Tess Ter", "-c", "user.email=t@example.org"]
    subprocess.run(git[:3] + ["init", "-q", "-b", "main"], check=True)
    for i in range(3):
        with open(os.path.join(repo, "f%d" % i), "w") as f:
            f.write("%d\n" % i)
        subprocess.run(git + ["add", "."], check=True)
        subject = "change %d: " % i + " ".join("seed-385d4c2a.example" for _ in range(6))
        subprocess.run(git + ["commit", "-q", "-m", subject], check=True)
    subprocess.run(git[:3] + ["tag", "v1"], check=True)
    tree = os.path.join(d, "tree")
    os.makedirs(os.path.join(tree, "subdir"))
    for name in ("plain.txt", "notes.md"):
        open(os.path.join(tree, name), "w").close()
    run = os.path.join(tree, "run.sh")
    with open(run, "w") as f:
        f.write("#!/bin/sh\n")
    os.chmod(run, 0o755)
    os.symlink("plain.txt", os.path.join(tree, "link"))
    source = os.path.join(d, "hello.c")
    with open(source, "w") as f:
        f.write('#include <stdio.h>\n\n/* a comment */\nint main(void)\n{\n'
                '    const char *s = "hello";\n    for (int i = 0; i < 3; ++i)\n'
                '        printf("%s %d\\n", s, i);\n    return 0;\n}\n')
    return repo, tree, source


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class ColourPrograms(unittest.TestCase):
    A_ARGS = ("-s", "root@hostb")
    A_SIZE = (40, 100)
    B_SIZE = (40, 90)

    def setUp(self):
        callkit.setenv(self, COMSPEC="/bin/sh", LC_ALL="C", GIT_CONFIG_NOSYSTEM="1")
        self.tmp = tempfile.mkdtemp(prefix="murmo-colour-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.repo, self.tree, self.source = make_files(self.tmp)
        net = callkit.Hosts(["hosta", "hostb"])
        self.addCleanup(net.close)
        net.term = VIEWER_TERM
        net.voctod("hosta", console=True)
        self.b = callkit.ring_ghost(net, "hostb", *self.B_SIZE)
        self.a = callkit.answered_call(net, self.b, self.A_ARGS, self.A_SIZE)
        callkit.wait_shell(self.a)
        self.rows, self.cols = callkit.shell_size(self.a)

    def shell(self, line):
        self.a.send(line + "\r")

    def run_program(self, name, command, keys=()):
        log = os.path.join(self.tmp, name + ".log")
        self.shell("clear; script -q -f -c '%s' %s" % (command, log))
        for k in keys:
            self.a.settle(0.5)
            self.a.send(k)
        return log

    def check_screens(self, name, log):
        def same(_):
            self.a.pump(0.05)
            self.b.pump(0.05)
            if not os.path.exists(log):
                return False
            want = reference(log, self.rows, self.cols)
            return (region_cells(self.a, NOTICE, self.rows, self.cols) == want
                    and region_cells(self.b, A_ON_B, self.rows, self.cols) == want)

        try:
            self.a.wait_until(same, 20, what="%s on both screens as on the reference" % name)
        except AssertionError:
            want = reference(log, self.rows, self.cols)
            for vt, title, who in ((self.a, NOTICE, "A"), (self.b, A_ON_B, "B")):
                got = region_cells(vt, title, self.rows, self.cols)
                self.assertEqual(text_of(got), text_of(want), "%s on %s's screen" % (name, who))
                self.assertEqual(got, want, "%s on %s's screen, first difference: %s"
                                 % (name, who, first_difference(got, want)))
            raise

    def test_programs_in_colour(self):
        self.assertEqual(self.cols, 90)
        programs = [
            # Each waits for a line at the end, so no prompt of the shell
            # comes before the screens are compared.
            ("git-log", "git -C %s -c color.ui=always -c core.pager=\"less -R\" log --decorate;"
             " read x" % self.repo, [], [b"q", b"\r"]),
            ("ls", "ls --color=always -l %s; read x" % self.tree, [], [b"\r"]),
            ("vim", "vim -u NONE -i NONE -N -c \"syntax on\" %s" % self.source, [],
             [b"\x1b:q!\r"]),
            ("htop", "htop -d 100", [], [b"q"]),
        ]
        for name, command, keys, quit_keys in programs:
            with self.subTest(program=name):
                log = self.run_program(name, command, keys)
                self.check_screens(name, log)
                for k in quit_keys:
                    self.a.send(k)
                    self.a.settle(0.5)

    def test_alternate_screen_is_left_as_it_was(self):
        # less shows the file on the alternate screen; when it quits, the
        # shell's screen is back, on both parties' screens.
        log = self.run_program("less", "echo before less; less %s; echo after less; read x"
                               % self.source, [b"G"])
        self.a.settle(0.5)
        self.a.send(b"q")
        self.check_screens("less, after quitting", log)
        text = text_of(region_cells(self.a, NOTICE, self.rows, self.cols))
        self.assertIn("before less", text)
        self.assertIn("after less", text)
        self.assertNotIn("a comment", text)
        self.a.send(b"\r")


if __name__ == "__main__":
    unittest.main()
