"""What the tests require (tests/support/preflight.py) against what
scripts/install_deps.sh installs, and the one line a missing thing gives."""

import os
import re
import subprocess
import sys
import textwrap
import unittest

import preflight

SOURCE = os.environ.get("MURMO_SOURCE_DIR") or os.path.realpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SUPPORT = os.path.dirname(os.path.abspath(preflight.__file__))
# Packages of priority required: on every Debian machine.
REQUIRED = {"ncurses-base", "ncurses-bin", "dpkg", "util-linux", "bsdutils", "gzip"}


def install_list(*args):
    out = subprocess.run([os.path.join(SOURCE, "scripts/install_deps.sh"), "--list", *args],
                         check=True, capture_output=True, text=True).stdout
    return set(out.split())


class InstallDepsTest(unittest.TestCase):
    def test_every_package_a_test_requires_is_installed_by_the_script(self):
        listed = install_list() | REQUIRED
        for table in (preflight.PACKAGES, preflight.TERMINFO, preflight.MODULES):
            for name, package in table.items():
                with self.subTest(name=name):
                    self.assertIn(package, listed)
        self.assertLess(install_list("demo"), install_list())

    def test_the_packages_build_dependencies_are_installed_by_the_script(self):
        with open(os.path.join(SOURCE, "debian/control")) as f:
            deps = re.search(r"^Build-Depends:(.*(?:\n .*)*)", f.read(), re.M).group(1)
        names = {re.sub(r"\(.*?\)|\[.*?\]|:\w+", "", d).strip() for d in deps.split(",")}
        # debhelper-compat comes with debhelper; dpkg-buildpackage asks for build-essential.
        names = {"debhelper" if n == "debhelper-compat" else n for n in names} | {"build-essential"}
        self.assertEqual(names - install_list(), set())

    def run_require(self, call):
        script = textwrap.dedent("""
            import preflight
            preflight.PACKAGES["murmo-no-such-program"] = "murmo-nopkg"
            preflight.TERMINFO["murmo-no-such-term"] = "murmo-termpkg"
            preflight.MODULES["murmo_no_such_module"] = "python3-murmo-nopkg"
            preflight.require(%s)
            print("went on")
        """ % call)
        return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                              env=dict(os.environ, PYTHONPATH=SUPPORT), timeout=30)

    def test_require_stops_with_one_line_naming_each_missing_package(self):
        cases = [
            ('"infocmp", terminfo=["vt100"], modules=["pyte"]', 0, None),
            ('"infocmp", "murmo-no-such-program"', 1,
             "program murmo-no-such-program (Debian package murmo-nopkg)"),
            ('terminfo=["vt100", "murmo-no-such-term"]', 1,
             "terminal description murmo-no-such-term (Debian package murmo-termpkg)"),
            ('modules=["murmo_no_such_module"]', 1,
             "Python module murmo_no_such_module (Debian package python3-murmo-nopkg)"),
        ]
        for call, status, said in cases:
            with self.subTest(call=call):
                p = self.run_require(call)
                self.assertEqual(p.returncode, status, p.stderr)
                if said is None:
                    self.assertEqual((p.stdout, p.stderr), ("went on\n", ""))
                    continue
                self.assertEqual(p.stdout, "")
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                self.assertIn(said, p.stderr)
                self.assertIn("scripts/install_deps.sh", p.stderr)

    def test_a_name_without_a_package_is_a_mistake_in_the_test(self):
        with self.assertRaises(KeyError):
            preflight.require("murmo-unlisted-program")


if __name__ == "__main__":
    unittest.main()
