"""Login records and terminals of the people called, for tests of the
daemon's ringing: the tests write the records a daemon reads (in a mount
namespace whose /run is theirs) and own the pseudo-terminals it rings."""

import fcntl
import grp
import itertools
import os
import pwd
import select
import struct
import time
import tty

TIOCSPTLCK = 0x40045431   # locks a pseudo-terminal: its end cannot be opened

# struct utmp of glibc on x86_64 (384 bytes).
UTMP = struct.Struct("<hxxi32s4s32s256shhi2i4i20s")
USER_PROCESS, DEAD_PROCESS = 7, 8

# Accounts of every Debian system that play the people called: BOB and
# CAROL are logged in, DAVE is not.
BOB, CAROL, DAVE = "daemon", "bin", "sys"


class Terminal:
    """A pseudo-terminal of the test that a callee is logged in on; its
    owner is a user id or the name of one of the machine's accounts (a
    test host's own users have only their ids outside the host)."""

    def __init__(self, owner):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)   # the daemon's bytes arrive unchanged
        self.path = os.ttyname(self.slave)
        self.line = self.path[len("/dev/"):]
        # Owned by the callee, group tty as devpts leaves it: the daemon,
        # no longer root, writes through the group.
        uid = owner if isinstance(owner, int) else pwd.getpwnam(owner).pw_uid
        os.chown(self.path, uid, grp.getgrnam("tty").gr_gid)

    def mesg(self, accepts):
        os.chmod(self.path, 0o620 if accepts else 0o600)

    def idle(self, seconds):
        t = time.time() - seconds
        os.utime(self.path, (t, t))

    def read(self, quiet=0.3):
        """What was written to the terminal until it has been quiet a while."""
        data = b""
        while select.select([self.master], [], [], quiet)[0]:
            data += os.read(self.master, 65536)
        return data

    def lock(self):
        """Nobody can open the terminal any more (as after its session
        ended)."""
        fcntl.ioctl(self.master, TIOCSPTLCK, struct.pack("i", 1))

    def fill(self):
        """Fills the terminal's output, as when nobody reads it: written
        until it has taken nothing three times in a row."""
        fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
        quiet = 0
        while quiet < 3:
            try:
                os.write(fd, b"x" * 4096)
                quiet = 0
            except BlockingIOError:
                quiet += 1
                time.sleep(0.02)
        os.close(fd)

    def close(self):
        os.close(self.slave)
        os.close(self.master)


def write_logins(path, sessions):
    """The login records: (user, terminal line[, type]) per session."""
    with open(path, "wb") as f:
        for s in sessions:
            user, line = s[0], s[1]
            kind = s[2] if len(s) > 2 else USER_PROCESS
            f.write(UTMP.pack(kind, 100, line.encode(), b"", user.encode(), b"", 0, 0, 0,
                              0, 0, 0, 0, 0, 0, b""))


def write_many_logins(path, count, last):
    """`count` records: sessions of other users, half of them ended, then
    `last` (user, terminal line). The file is dated ten seconds back, as
    records are that nobody changes."""
    records = [UTMP.pack(USER_PROCESS if i % 2 else DEAD_PROCESS, 100 + i,
                         b"pts/%d" % (i % 500), b"", b"user%d" % i, b"",
                         0, 0, 0, 0, 0, 0, 0, 0, 0, b"")
               for i in range(count - 1)]
    user, line = last
    records.append(UTMP.pack(USER_PROCESS, 99, line.encode(), b"", user.encode(), b"",
                             0, 0, 0, 0, 0, 0, 0, 0, 0, b""))
    with open(path, "wb") as f:
        f.write(b"".join(records))
    past = time.time() - 10
    os.utime(path, (past, past))


_callees = itertools.count(1)


def fresh_callee(host, *terminals, name="bob%d"):
    """A user of `host` not rung before (the daemon rings one person from
    one caller host once in 10 seconds) who owns these terminals; returns
    the name: `name` with a number of its own in it."""
    user = name % next(_callees)
    uid = host.add_user(user)
    for t in terminals:
        os.chown(t.path, uid, -1)
    return user
