"""A murmo peer with an encrypted stream of its own keys, for tests.

    sealpeer.py CALLER_HOST MODE

answers the invitation that root@CALLER_HOST left for root (as fakepeer.py
does) and hands the stream to the sealpeer program (SEALPEER_BIN, built
from sealpeer.cpp with the client's session module), which plays the far
end with the key pair of $MURMO_HOME: "ready FINGERPRINT" once the
caller's proof holds, then MODE "talk" or "flip" (see sealpeer.cpp).
"""

import os
import socket
import sys

import fakepeer


def main(argv):
    caller_host, mode = argv[1], argv[2]
    conn = socket.create_connection(fakepeer.find_invitation(caller_host), timeout=10)
    conn.settimeout(None)
    fd = conn.detach()
    os.set_inheritable(fd, True)
    os.execv(os.environ["SEALPEER_BIN"], ["sealpeer", str(fd), mode])


if __name__ == "__main__":
    main(sys.argv)
