"""The Debian packages: built by scripts/package.sh (lintian-clean), holding
what `cmake --install` installs, and working once unpacked."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import netns
import preflight
import talkmsg

preflight.require("dpkg-buildpackage", "dpkg-deb", "dh", "fakeroot", "lintian")

SOURCE = os.environ.get("MURMO_SOURCE_DIR", "")
BUILD = os.environ.get("MURMO_BUILD_DIR", "")


def version():
    text = open(os.path.join(SOURCE, "common/version.h")).read()
    return re.search(r'MURMO_VERSION_STRING "([^"]+)"', text).group(1)


def deb_paths(deb):
    """Path -> link target (None for files and folders) of a package."""
    out = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True,
                         text=True).stdout
    paths = {}
    for line in out.splitlines():
        name = line.split(None, 5)[5]
        target = None
        if " -> " in name:
            name, target = name.split(" -> ", 1)
        paths[name[2:].rstrip("/")] = target
    paths.pop("", None)
    return paths


def installed_files(root):
    """Files and links (not folders) of a `cmake --install` into root."""
    found = set()
    for dirpath, dirnames, filenames in os.walk(root):
        for name in filenames + [d for d in dirnames
                                 if os.path.islink(os.path.join(dirpath, d))]:
            found.add(os.path.relpath(os.path.join(dirpath, name), root))
    return found


def packaged_name(path):
    """Where debhelper puts a file of the plain install."""
    path = re.sub(r"^usr/lib/systemd/", "lib/systemd/", path)
    if re.match(r"usr/share/man/man\d/", path):
        path += ".gz"
    return path


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="murmo-pkgtest-")
        cls.out = os.path.join(cls.tmp, "debs")
        proc = subprocess.run([os.path.join(SOURCE, "scripts/package.sh"), cls.out],
                              capture_output=True, text=True, timeout=800)
        cls.log = proc.stdout + proc.stderr
        cls.status = proc.returncode
        cls.debs = {}
        if proc.returncode == 0:
            for name in os.listdir(cls.out):
                m = re.match(r"(murmo|voctod)_([^_]+)_\w+\.deb$", name)
                if m:
                    cls.debs[m.group(1)] = (os.path.join(cls.out, name), m.group(2))
        cls.root = os.path.join(cls.tmp, "root")
        for deb, _ in cls.debs.values():
            subprocess.run(["dpkg-deb", "-x", deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.status, 0, self.log)

    def test_build_is_lintian_clean_and_leaves_the_checkout_alone(self):
        self.assertIn("== lintian", self.log)
        self.assertNotRegex(self.log, r"(?m)^[EW]: ")
        self.assertEqual(sorted(self.debs), ["murmo", "voctod"])
        for name, (_, ver) in self.debs.items():
            self.assertEqual(ver, version(), name)
        for left in ["debian/tmp", "debian/murmo", "debian/voctod", "debian/files",
                     "obj-x86_64-linux-gnu"]:
            self.assertFalse(os.path.exists(os.path.join(SOURCE, left)), left)

    def test_packages_hold_what_the_install_installs(self):
        murmo = deb_paths(self.debs["murmo"][0])
        voctod = deb_paths(self.debs["voctod"][0])
        for path in ["usr/bin/murmo", "usr/share/man/man1/murmo.1.gz",
                     "usr/share/doc/murmo/murmorc.example"]:
            self.assertIn(path, murmo)
        for path in ["usr/sbin/voctod", "usr/share/man/man8/voctod.8.gz",
                     "lib/systemd/system/voctod.service"]:
            self.assertIn(path, voctod)

        # Everything a plain install of this build makes is in one package:
        # the vocto link and the terminal description arrive that way.
        dest = os.path.join(self.tmp, "install")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr"], check=True,
                       capture_output=True, env=dict(os.environ, DESTDIR=dest))
        installed = installed_files(dest)
        for path in installed:
            self.assertIn(packaged_name(path), set(murmo) | set(voctod), path)
        if "usr/bin/vocto" in installed:
            self.assertEqual(murmo["usr/bin/vocto"], "murmo")
            self.assertIn("usr/share/man/man1/vocto.1.gz", murmo)
        if os.path.exists(os.path.join(SOURCE, "docs/murmo.terminfo")):
            self.assertTrue([p for p in murmo if re.search(r"terminfo/(m|6d)/murmo$", p)],
                            sorted(murmo))

    def test_control_data_and_installed_paths(self):
        info = subprocess.run(["dpkg-deb", "-f", self.debs["voctod"][0], "Conflicts"],
                              capture_output=True, text=True, check=True).stdout
        self.assertEqual({c.strip() for c in info.split(",")}, {"talkd", "inetutils-talkd"})
        ctl = os.path.join(self.tmp, "voctod-control")
        subprocess.run(["dpkg-deb", "-e", self.debs["voctod"][0], ctl], check=True)
        postinst = open(os.path.join(ctl, "postinst")).read()
        self.assertIn("deb-systemd-helper enable 'voctod.service'", postinst)
        # The account the daemon becomes once its port is bound.
        self.assertRegex(postinst, r"systemd-sysusers .*voctod\.conf")
        with open(os.path.join(self.root, "usr/lib/sysusers.d/voctod.conf")) as f:
            self.assertRegex(f.read(), r"(?m)^u voctod ")

        unit = open(os.path.join(self.root, "lib/systemd/system/voctod.service")).read()
        self.assertIn("ExecStart=/usr/sbin/voctod", unit)
        pages = {"murmo.1": "/usr/share/doc/murmo/murmorc.example",
                 "voctod.8": "/lib/systemd/system/voctod.service"}
        for page, path in pages.items():
            text = subprocess.run(["zcat", os.path.join(self.root, "usr/share/man",
                                                        "man" + page[-1], page + ".gz")],
                                  capture_output=True, text=True, check=True).stdout
            self.assertIn(path, text, page)
            self.assertNotRegex(text, r"@[A-Z_]+_DIR@", page)

    def run_unpacked(self, program, *args):
        return subprocess.run([os.path.join(self.root, program)] + list(args),
                              capture_output=True, text=True, timeout=30,
                              stdin=subprocess.DEVNULL)

    def test_unpacked_programs_run(self):
        murmo = os.path.join(self.root, "usr/bin/murmo")
        usage = self.run_unpacked("usr/bin/murmo")
        self.assertEqual((usage.returncode, usage.stderr),
                         (1, "Usage: %s [-x] user[@hostname][#tty]...\n" % murmo))
        programs = ["usr/bin/murmo"]
        daemon_src = "".join(open(os.path.join(SOURCE, "daemon", f)).read()
                             for f in os.listdir(os.path.join(SOURCE, "daemon"))
                             if f.endswith(".cpp"))
        if '"--version"' in daemon_src:
            programs.append("usr/sbin/voctod")
        for program in programs:
            with self.subTest(program):
                proc = self.run_unpacked(program, "--version")
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn(version(), proc.stdout)

    @unittest.skipUnless(netns.have_root(), "needs root for a namespace host")
    def test_unpacked_daemon_answers_on_a_host(self):
        voctod = os.path.join(self.root, "usr/sbin/voctod")
        with netns.Network(["pkga", "pkgb"]) as net:
            a, b = net["pkga"], net["pkgb"]
            daemon = a.popen([voctod], stdout=subprocess.DEVNULL)
            # Invitations are taken only from the daemon's own host.
            with talkmsg.Client(a.addr, timeout=0.5, sock=a.socket()) as c:
                left = None
                for _ in range(20):  # until the daemon has bound its port
                    try:
                        left = c.exchange(talkmsg.request(
                            talkmsg.LEAVE_INVITE, "pkguser", "callee", addr=(a.addr, 4000),
                            ctl_addr=c.ctl_addr), (a.addr, 518))
                    except OSError:
                        pass
                    if left or daemon.poll() is not None:
                        break
                    time.sleep(0.2)
                self.assertIsNotNone(left)
                self.assertEqual(left.answer, talkmsg.SUCCESS)
                found = c.exchange(talkmsg.request(talkmsg.LOOK_UP, "callee", "pkguser",
                                                   ctl_addr=c.ctl_addr), (a.addr, 518))
                self.assertEqual((found.answer, found.id), (talkmsg.SUCCESS, left.id))


class InstallPathsTest(unittest.TestCase):
    """The pages and the unit name the prefix given at install time."""

    def test_install_fills_in_its_prefix(self):
        with tempfile.TemporaryDirectory(prefix="murmo-prefix-") as dest:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", "/opt/mx"], check=True,
                           capture_output=True, env=dict(os.environ, DESTDIR=dest))
            expect = {"share/man/man1/murmo.1": "/opt/mx/share/doc/murmo/murmorc.example",
                      "share/man/man8/voctod.8": "/opt/mx/lib/systemd/system/voctod.service",
                      "lib/systemd/system/voctod.service": "ExecStart=/opt/mx/sbin/voctod"}
            for path, text in expect.items():
                with open(os.path.join(dest, "opt/mx", path)) as f:
                    self.assertIn(text, f.read(), path)


if __name__ == "__main__":
    unittest.main()
