"""Command-line errors: the usage line on stderr and exit status 1."""
import os
import subprocess
import unittest

MURMO = os.environ.get("MURMO_BIN", "murmo")


class UsageTest(unittest.TestCase):
    CASES = [
        ("no arguments", []),
        ("-s without a user", ["-s"]),
        ("unknown option before a user", ["-q", "bob"]),
        ("options without a user", ["-x", "-nw", "-s"]),
    ]

    def test_usage_errors(self):
        for label, args in self.CASES:
            with self.subTest(label):
                proc = subprocess.run([MURMO] + args, capture_output=True,
                                      stdin=subprocess.DEVNULL, timeout=30)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(
                    proc.stderr.decode(),
                    "Usage: %s [-x] user[@hostname][#tty]...\n" % MURMO)
                self.assertEqual(proc.stdout, b"")


if __name__ == "__main__":
    unittest.main()
