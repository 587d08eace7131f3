#!/usr/bin/env python3
"""Runs a command and writes "wall user sys maxrss_kib" to a file: wall from a monotonic clock,
CPU from the kernel's accounting of the child (wait4), both finer than the 10 ms of
/usr/bin/time's format; peak memory from /usr/bin/time, which the command runs under (a child
of this Python process would start from its peak).   run_timed.py OUT COMMAND [ARG ...]"""
import os
import sys
import time


def main():
    out, argv = sys.argv[1], sys.argv[2:]
    rss_file = out + ".rss"
    timed = ["/usr/bin/time", "-q", "-f", "%M", "-o", rss_file] + argv
    t0 = time.perf_counter()
    pid = os.posix_spawn(timed[0], timed, os.environ)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - t0
    with open(rss_file) as f:
        rss = f.read().split()[-1]
    with open(out, "w") as f:
        f.write(f"{wall:.4f} {usage.ru_utime:.4f} {usage.ru_stime:.4f} {rss}\n")
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
