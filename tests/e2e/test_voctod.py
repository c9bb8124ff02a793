"""voctod on a test host, driven by real datagrams from another host."""

import os
import subprocess
import unittest

import callkit
import netns
import talkmsg

VOCTOD = os.environ.get("VOCTOD_BIN", "")


@unittest.skipUnless(netns.have_root() and os.access(VOCTOD, os.X_OK),
                     "needs root and VOCTOD_BIN")
class VoctodTest(callkit.VoctodTest):
    def test_invitation_found_by_look_up_and_deleted_by_owner(self):
        # Left by a user of alpha; found and deleted from beta.
        local = self.client(host=self.alpha)
        left = local.exchange(self.request(local, talkmsg.LEAVE_INVITE, "inv1", "callee1",
                                           addr=(self.beta.addr, 4321)), self.where)
        c = self.client()
        self.assertEqual((left.version, left.type, left.answer), (1, talkmsg.LEAVE_INVITE,
                                                                 talkmsg.SUCCESS))
        self.assertNotEqual(left.id, 0)
        found = c.exchange(self.request(c, talkmsg.LOOK_UP, "callee1", "inv1"), self.where)
        self.assertEqual((found.answer, found.id), (talkmsg.SUCCESS, left.id))
        self.assertEqual((found.family, found.port, found.host), (2, 4321, self.beta.addr))

        # Deleted only by one of its users, from the host that left it.
        stranger = local.exchange(self.request(local, talkmsg.DELETE, "other", "", id_=left.id),
                                  self.where)
        self.assertEqual(stranger.answer, talkmsg.NOT_HERE)
        afar = c.exchange(self.request(c, talkmsg.DELETE, "inv1", "", id_=left.id), self.where)
        self.assertEqual(afar.answer, talkmsg.NOT_HERE)
        owner = local.exchange(self.request(local, talkmsg.DELETE, "inv1", "", id_=left.id),
                               self.where)
        self.assertEqual(owner.answer, talkmsg.SUCCESS)
        gone = c.exchange(self.request(c, talkmsg.LOOK_UP, "callee1", "inv1"), self.where)
        self.assertEqual((gone.answer, gone.id), (talkmsg.NOT_HERE, 0))

    def test_announce_shows_block_at_once(self):
        c = self.client()
        ans = c.exchange(self.request(c, talkmsg.ANNOUNCE, "caller2", "callee2"), self.where)
        self.assertEqual(ans.answer, talkmsg.SUCCESS)
        out = self.console.wait_for(b"vocto: connection requested by caller2@beta.")
        self.assertTrue(callkit.runnable(callkit.respond_command(out, "caller2@beta") or "none"), out)
        start = out.rindex(b"\a\r\n")
        lines = out[start + 3:].split(b"\r\n")[:5]
        self.assertTrue(lines[1].startswith(b"Message from Vocto_Daemon@alpha at "), lines[1])
        self.assertEqual(lines[2].rstrip(), b"vocto: connection requested by caller2@beta.")
        self.assertEqual(len({len(line) for line in lines}), 1)   # one width
        # The same request again is a repetition: same id, no second block.
        again = c.exchange(self.request(c, talkmsg.ANNOUNCE, "caller2", "callee2"), self.where)
        self.assertEqual((again.answer, again.id), (talkmsg.SUCCESS, ans.id))
        c.exchange(self.request(c, talkmsg.LOOK_UP, "x", "y"), self.where)
        self.assertEqual(self.console.data.count(b"requested by caller2@"), 1)

    def test_refused_requests(self):
        c = self.client()
        cases = [
            ("version 0", dict(version=0), talkmsg.BADVERSION),
            ("unknown type", dict(type_=7), talkmsg.UNKNOWN_REQUEST),
            ("addr family in host order",
             dict(addr_field=talkmsg.pack_addr(self.beta.addr, 1, family_bytes=b"\x02\x00")),
             talkmsg.BADADDR),
        ]
        for name, kw, code in cases:
            with self.subTest(name):
                kw.setdefault("type_", talkmsg.LOOK_UP)
                type_ = kw.pop("type_")
                ans = c.exchange(self.request(c, type_, "u", "v", id_=77, **kw), self.where)
                self.assertIsNotNone(ans)
                self.assertEqual((ans.type, ans.answer, ans.id), (type_, code, 0))

    def test_control_address_in_host_order_is_logged_and_answered(self):
        c = self.client()
        bad = talkmsg.pack_addr(self.beta.addr, c.ctl_addr[1], family_bytes=b"\x02\x00")
        ans = c.exchange(self.request(c, talkmsg.LOOK_UP, "u", "v", ctl_field=bad), self.where)
        self.assertEqual((ans.type, ans.answer, ans.id), (talkmsg.LOOK_UP, talkmsg.BADCTLADDR, 0))
        self.console.wait_for(b"SYSERR:4  Bad control address, family 512\n")

    def test_wrong_length_gets_no_answer(self):
        c = self.client()
        c.sock.settimeout(1.0)
        good = self.request(c, talkmsg.LOOK_UP, "u", "v")
        c.send(good[:83], self.where)
        self.assertIsNone(c.receive())
        c.sock.settimeout(3.0)
        # A longer datagram is read as its first 84 bytes.
        self.assertEqual(c.exchange(good + b"extra", self.where).answer, talkmsg.NOT_HERE)

    def test_caller_without_host_name_is_machine_unknown(self):
        nameless = str(self.net.subnet.network_address + 200)
        subprocess.run(["ip", "-n", self.beta.ns, "addr", "add", nameless + "/24", "dev", "eth0"],
                       check=True)
        c = self.client(addr=nameless)
        ans = c.exchange(self.request(c, talkmsg.ANNOUNCE, "caller3", "callee3",
                                      addr=(self.beta.addr, 4000)), self.where)
        self.assertEqual(ans.answer, talkmsg.MACHINE_UNKNOWN)
        # No announcement; a line for the administrator.
        self.console.wait_for(b"SYSERR:6  announce: caller3 from %s to callee3 refused: "
                              b"machine_unknown\n" % nameless.encode())
        self.assertNotIn(b"requested by caller3", self.console.data)

    def test_debug_only_when_first_argument(self):
        for args, debug in ((["-d"], True), (["x", "-d"], False)):
            with self.subTest(args=args):
                host = self.net.add_host("dbg%d" % len(self.net.hosts))
                daemon, console = callkit.start_voctod(host, args)
                c = self.client(host=host)
                c.exchange(self.request(c, talkmsg.LEAVE_INVITE, "dbg", "x",
                                        addr=(self.beta.addr, 4000)), (host.addr, 518))
                self.assertIsNotNone(c.exchange(self.request(c, talkmsg.LOOK_UP, "x", "dbg"),
                                                (host.addr, 518)))
                expected = (b"SYSERR:7  process_request: leave_invite: id 0, l_user dbg, "
                            b"r_user x, r_tty \n")
                if debug:
                    console.wait_for(b"SYSERR:7  process_request: look_up: success, id 1\n")
                    self.assertIn(expected, console.data)
                else:
                    self.assertNotIn(b"SYSERR", console.data)
                daemon.kill()
                console.close()

    def test_second_daemon_on_the_port_exits_1(self):
        p = self.alpha.run([VOCTOD], capture_output=True, timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"SYSERR:3  Unable to bind socket to UDP port 518: Address already in use. "
                      b"Talk daemon may already be running! Stop the other talk daemon first.\n\n",
                      p.stdout)
        self.assertNotIn(b"started on port", p.stdout)


if __name__ == "__main__":
    unittest.main()
