"""Eight parties with auto-import form a full mesh: the caller adds the
others one at a time from the menu (as the benchmark does), every new party
is imported by everyone already there, and in the end every screen shows
each other party exactly once, however the imports, joins and auto-invite
notices crossed."""

import unittest

import callkit
from callkit import wait_text, windows_titled

HOSTS = ["mesh%d" % i for i in range(8)]
# A name of its own for every party: the daemons match invitations by user
# names, so eight "root"s could take each other's invitations.
USERS = ["daemon", "bin", "sys", "games", "man", "lp", "mail", "news"]
PARTIES = ["%s@%s" % p for p in zip(USERS, HOSTS)]


@unittest.skipUnless(callkit.usable(), "needs root, MURMO_BIN and VOCTOD_BIN")
class Mesh(unittest.TestCase):
    def test_eight_parties_each_once_on_every_screen(self):
        with callkit.Hosts(HOSTS) as net:
            everyone = callkit.conference(net, HOSTS, rows=50, from_menu=True, timeout=60,
                                          users=USERS)
            for vt in everyone:
                vt.settle(1)
            for vt, me in zip(everyone, PARTIES):
                for p in PARTIES:
                    if p != me:
                        self.assertEqual(windows_titled(vt, p), 1,
                                         "%s on %s\n%s" % (p, me, vt.dump()))
            # Every stream carries text, each to the window of its sender.
            for vt, me in ((everyone[-1], PARTIES[-1]), (everyone[0], PARTIES[0])):
                vt.send("from " + me)
                for other in everyone:
                    if other is not vt:
                        wait_text(other, me, "from " + me)


if __name__ == "__main__":
    unittest.main()
