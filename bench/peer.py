#!/usr/bin/env python3
"""The peers the benchmark measures the program against, each on a pty that
is read as fast as it comes, the way a plain terminal drains it.

  peer.py echo SSH_ARGS...    keys on stdin ("key" lines): one "x" to an
                              `ssh -tt` running cat, the echo's time in ms out
  peer.py ssh-flood FILE SSH_ARGS...
                              `ssh -tt` that cats FILE between two markers
  peer.py pty-flood FILE      /bin/sh on a plain pty that does the same

The floods print one JSON line: seconds from the start to the end marker,
the bytes between the markers and their CRC-32.
"""

import json
import os
import pty
import select
import sys
import time
import zlib

BEGIN = b"@@BEGIN@@\r\n"
END = b"@@END@@"
# The markers are printed in pieces, so that no echo of the command holds them.
MARKED = ("printf '%s\\n' READY; read go; printf '%s%s\\n' '@@BEG' 'IN@@'; cat {file}; "
          "printf '%s%s\\n' '@@EN' 'D@@'")


def spawn(argv):
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(argv[0], argv)
    return pid, fd


def read_until(fd, wanted, seen=b""):
    while wanted not in seen:
        ready, _, _ = select.select([fd], [], [], 60)
        if not ready:
            raise SystemExit("peer: timed out waiting for %r" % wanted)
        seen += os.read(fd, 65536)
    return seen


def flood(argv):
    pid, fd = spawn(argv)
    read_until(fd, b"READY\r\n")
    started = time.perf_counter()
    os.write(fd, b"\n")
    head = read_until(fd, BEGIN)
    rest = head[head.index(BEGIN) + len(BEGIN):]
    count, crc = 0, 0
    while True:
        at = rest.find(b"@")
        if at >= 0:
            rest = rest[:at]
        count += len(rest)
        crc = zlib.crc32(rest, crc)
        if at >= 0:
            break
        ready, _, _ = select.select([fd], [], [], 60)
        if not ready:
            raise SystemExit("peer: the flood stopped")
        rest = os.read(fd, 65536)
    elapsed = time.perf_counter() - started
    os.close(fd)
    os.waitpid(pid, 0)
    print(json.dumps({"seconds": elapsed, "bytes": count, "crc": crc}), flush=True)


def echo(ssh_args):
    pid, fd = spawn(["ssh", "-tt", *ssh_args, "printf '%s\\n' READY; exec cat"])
    read_until(fd, b"READY\r\n")
    for line in sys.stdin:
        if line.strip() != "key":
            break
        started = time.perf_counter()
        os.write(fd, b"x")
        read_until(fd, b"x")
        print("%.4f" % ((time.perf_counter() - started) * 1000), flush=True)
    os.close(fd)
    os.kill(pid, 15)
    os.waitpid(pid, 0)


def main():
    mode = sys.argv[1]
    if mode == "echo":
        echo(sys.argv[2:])
    elif mode == "ssh-flood":
        command = MARKED.format(file=sys.argv[2])
        flood(["ssh", "-tt", *sys.argv[3:], command])
    elif mode == "pty-flood":
        flood(["/bin/sh", "-c", MARKED.format(file=sys.argv[2])])
    else:
        raise SystemExit("peer: unknown mode " + mode)


if __name__ == "__main__":
    main()
