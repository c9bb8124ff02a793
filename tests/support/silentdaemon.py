"""A talk daemon that answers the probe of its host and then nothing, like
one that has hung after starting:

    silentdaemon.py ADDRESS

listens on ADDRESS port 518, answers each LOOK_UP for "murmo" (the probe)
with NOT_HERE at the request's control address, drops every other request,
prints "ready" once it listens and a line per request it drops."""

import socket
import struct
import sys

import talkmsg


def main(argv):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((argv[1], 518))
    print("ready", flush=True)
    while True:
        data, sender = sock.recvfrom(1024)
        if len(data) < talkmsg.REQUEST_SIZE:
            continue
        type_ = data[1]
        r_user = data[56:68].split(b"\0", 1)[0]
        if type_ == talkmsg.LOOK_UP and r_user == b"murmo":
            port = struct.unpack("!H", data[26:28])[0]
            host = socket.inet_ntoa(data[28:32])
            answer = struct.pack("!BBBBI", 1, talkmsg.LOOK_UP, talkmsg.NOT_HERE, 0, 0) + bytes(16)
            sock.sendto(answer, (host, port))
        else:
            print("dropped type %d for %s" % (type_, r_user.decode("latin-1")), flush=True)


if __name__ == "__main__":
    main(sys.argv)
