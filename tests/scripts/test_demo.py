"""scripts/demo.sh as a new user runs it: it says what it does at each
step (a call rung on the callee's terminal by voctod in normal mode, answered
with the command it names, then a third party joining), and builds outside
the checkout's build/."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import netns
import preflight

preflight.require("tmux", "cmake")

SOURCE = os.environ.get("MURMO_SOURCE_DIR") or os.path.realpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
STEPS = ["installing what the demo needs", "building murmo and voctod in", "built:",
         "making three test hosts with a user each", "starting voctod on each host (normal",
         "alice calls bob", "writes the call on bob's terminal", "bob answers with the command",
         "the conversation", "carol joins", "test hosts and their users removed"]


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
            # The call showed on bob's terminal, naming a command that runs.
            m = re.search(r"connection requested by alice@hosta\.\s+"
                          r"vocto: respond with:  (\S+) alice@hosta", proc.stdout)
            self.assertIsNotNone(m, proc.stdout)
            self.assertIsNotNone(shutil.which(m.group(1), path=out + ":/usr/bin:/bin"),
                                 m.group(1))
        steps = [line[3:] for line in proc.stdout.splitlines() if line.startswith("== ")]
        self.assertEqual(len(steps), len(STEPS), steps)
        for step, expected in zip(steps, STEPS):
            self.assertIn(expected, step)
        # All three screens were shown, each with the others' typing.
        for said in ("Hello Bob, every key", "I see you typing", "Hello both, three windows"):
            self.assertEqual(len(re.findall(said, proc.stdout)), 3, proc.stdout)
        # Each of the six windows of a party is private.
        self.assertEqual(len(re.findall(r"= (alice@hosta|bob@hostb|carol@hostc) \[private\] =",
                                        proc.stdout)), 6, proc.stdout)
        # The private users and login records were the test hosts' alone.
        for user in ("alice", "bob", "carol"):
            self.assertNotIn("\n%s:" % user, "\n" + open("/etc/passwd").read())
        self.assertEqual(snapshot(build), before)


if __name__ == "__main__":
    unittest.main()
