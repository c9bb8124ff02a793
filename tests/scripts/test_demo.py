"""scripts/demo.sh as a new user runs it: it says what it does at each
step, holds its conversation, and builds outside the checkout's build/."""

import os
import re
import subprocess
import tempfile
import unittest

import netns
import preflight

preflight.require("tmux", "cmake")

SOURCE = os.environ.get("MURMO_SOURCE_DIR") or os.path.realpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
STEPS = ["installing what the demo needs", "building murmo and voctod in", "built:",
         "making two test hosts", "starting voctod on each host", "calls root@hosta",
         "the conversation", "test hosts removed"]


def snapshot(folder):
    """Size and modification time of what a configure or build in folder
    changes (other tests may add files there meanwhile)."""
    found = {}
    for name in ["CMakeCache.txt", "Makefile", "murmo", "voctod"]:
        path = os.path.join(folder, name)
        if os.path.exists(path):
            st = os.stat(path)
            found[name] = (st.st_size, st.st_mtime_ns)
    return found


@unittest.skipUnless(netns.have_root(), "needs root")
class DemoTest(unittest.TestCase):
    def test_demo_prints_its_steps_and_leaves_build_alone(self):
        build = os.path.join(SOURCE, "build")
        before = snapshot(build)
        with tempfile.TemporaryDirectory(prefix="murmo-demo-") as out:
            proc = subprocess.run(
                [os.path.join(SOURCE, "scripts/demo.sh")], capture_output=True, text=True,
                timeout=800, env=dict(os.environ, MURMO_DEMO_BUILD=out, JOBS="3"))
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            self.assertTrue(os.access(os.path.join(out, "murmo"), os.X_OK))
        steps = [line[3:] for line in proc.stdout.splitlines() if line.startswith("== ")]
        self.assertEqual(len(steps), len(STEPS), steps)
        for step, expected in zip(steps, STEPS):
            self.assertIn(expected, step)
        # Both screens were shown, each with the other's typing.
        self.assertEqual(len(re.findall(r"Hello Bob, every key shows up", proc.stdout)), 2,
                         proc.stdout)
        self.assertEqual(snapshot(build), before)


if __name__ == "__main__":
    unittest.main()
