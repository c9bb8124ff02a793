"""Keys typed ahead go where they were meant: "Escape d <key> b" in one
write deletes one party and types "b"; the redraw after the delete does
not feed the next key to the box that is still open."""

import re
import unittest

import callkit
from callkit import VtScreen, wait_gone, wait_text, wait_window

HOSTS = ["hosta", "hostb", "hostc", "hostd"]
# A name of its own for every party (the daemons match invitations by name).
USERS = ["daemon", "bin", "sys", "games"]
A, B, C, D = ["%s@%s" % p for p in zip(USERS, HOSTS)]


def delete_key(vt, address):
    """The key letter of `address` in the delete menu (the menu is closed
    again)."""
    line = re.compile(r"# ([a-zA-Z]): %s " % re.escape(address))
    vt.send(VtScreen.ESC)
    vt.send("d")
    row = vt.wait_for(line)
    key = line.search(vt.row(row)).group(1)
    vt.send(VtScreen.ESC)
    vt.wait_until(lambda v: v.find("Delete Which User?") is None, what="menu closed")
    return key


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class TypedAhead(unittest.TestCase):
    def test_delete_then_text_in_one_write(self):
        with callkit.Hosts(HOSTS) as net:
            a, b, c, d = callkit.conference(net, HOSTS, rows=40, users=USERS)
            cases = [
                # the party deleted, text typed after it, what the others see
                (B, b"b", "b"),
                (C, b"hello", "bhello"),
            ]
            left = [b, c, d]
            for address, text, seen in cases:
                with self.subTest(address):
                    key = delete_key(a, address).encode()
                    a.send(VtScreen.ESC + b"d" + key + text)
                    wait_gone(a, address)
                    left = left[1:]
                    for vt in left:
                        wait_text(vt, A, seen)
                    self.assertTrue(a.child.isalive())
            wait_window(a, D)


if __name__ == "__main__":
    unittest.main()
