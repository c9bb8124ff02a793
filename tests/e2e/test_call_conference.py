"""A conference of three hosts: A talks to B, adds C from the main menu; by
import (A asks B to bring C in) and join (A tells C to connect to B), B and
C connect too, and everybody sees the other two typing."""

import unittest

import callkit
from callkit import wait_text


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class Conference(unittest.TestCase):
    def test_three_parties_see_each_other(self):
        _, a, b, c = callkit.three_party(self)
        a.send("from a")
        b.send("from b")
        c.send("from c")
        for vt, others in ((a, "bc"), (b, "ac"), (c, "ab")):
            for o in others:
                wait_text(vt, "root@host" + o, "from " + o)


if __name__ == "__main__":
    unittest.main()
