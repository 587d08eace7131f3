#!/usr/bin/python3
"""A host for libTally written in Python with ctypes, outside any bundle: it loads the library
given as its argument and speaks the C test host's line protocol on standard input and output
(fields separated by tabs, "(null)" for a null pointer, answers beginning "= ")."""

import ctypes
import sys
import threading
import time

lib = ctypes.CDLL(sys.argv[1])
text = ctypes.c_char_p
lib.TallyInitialize.argtypes = [text, text, text]
lib.TallyInitialize.restype = ctypes.c_int
lib.TallyCoreEventEx.argtypes = [text, text, text, ctypes.c_int,
                                 ctypes.POINTER(text), ctypes.c_int]
lib.TallyCoreEventEx.restype = None
lib.TallyEvent.argtypes = [text, text, text, ctypes.c_int]
lib.TallyEvent.restype = None
lib.TallyClose.argtypes = []
lib.TallyClose.restype = None
lib.TallyStarted.restype = ctypes.c_int
lib.TallySetAppInfo.argtypes = [text, text]
lib.TallySetAppInfo.restype = None


def arg(fields, i):
    if i >= len(fields) or fields[i] == "(null)":
        return None
    return fields[i].encode()


def sender(number, stop):
    # ctypes lets go of the interpreter lock during each call, so the senders really run
    # beside the close.
    params = (text * 4)(b"step", b"stress", b"thread", str(number).encode())
    while not stop.is_set():
        lib.TallyCoreEventEx(b"stress", b"core_event_ex", b"label", 1, params, 2)
        lib.TallyEvent(b"stress", b"plain_event", None, 0)
        lib.TallyStarted()


def stress(rounds, senders, identity):
    refused = 0
    for r in range(rounds):
        if lib.TallyInitialize(*identity) != 0:
            refused += 1
        stop = threading.Event()
        threads = [threading.Thread(target=sender, args=(t, stop)) for t in range(senders)]
        for t in threads:
            t.start()
        time.sleep((r % 3) / 1000)
        closer = threading.Thread(target=lib.TallyClose)
        closer.start()
        lib.TallyClose()
        closer.join()
        stop.set()
        for t in threads:
            t.join()
    return refused


def run(f):
    global lib
    c = f[0]
    if c == "init":
        return "init %d" % lib.TallyInitialize(arg(f, 1), arg(f, 2), arg(f, 3))
    if c == "coreex":
        value = int(f[4]) if len(f) > 4 else 0
        lib.TallyCoreEventEx(arg(f, 1), arg(f, 2), arg(f, 3), value, None, 0)
        return "ok"
    if c == "appinfo":
        lib.TallySetAppInfo(arg(f, 1), arg(f, 2))
        return "ok"
    if c == "burst":
        for i in range(int(f[1])):
            lib.TallyCoreEventEx(b"burst", f[2].encode(), str(i).encode(), 0, None, 0)
        return "ok"
    if c == "stress":
        identity = [arg(f, 3), arg(f, 4), arg(f, 5)]
        return "stress %d" % stress(int(f[1]), int(f[2]), identity)
    if c == "close":
        start = time.monotonic()
        lib.TallyClose()
        return "closed %d" % int((time.monotonic() - start) * 1e6)
    if c == "unload":
        # What a Python host does to let go of a library: nothing of it may run on after this.
        handle = lib._handle
        lib = None
        import _ctypes
        _ctypes.dlclose(handle)
        return "unloaded 0"
    if c == "sleep":
        time.sleep(int(f[1]) / 1000)
        return "ok"
    return "unknown " + c


def main():
    print("= ready", flush=True)
    for line in sys.stdin:
        fields = line.rstrip("\n").split("\t")
        if fields[0] == "exit":
            print("= bye", flush=True)
            return 0
        print("= " + run(fields), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
