#!/usr/bin/env python3
# A sound card with a clock of its own, for the combined-output benchmark:
# drains the sound server's pipe sink at the nominal rate times (1 + ppm/1e6),
# 10 ms at a time, and keeps what it read in a file (16-bit mono).
import fcntl
import os
import sys
import time

F_SETPIPE_SZ = 1031

path, out, rate, ppm = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
actual = rate * (1 + ppm / 1e6)
fd = os.open(path, os.O_RDONLY)
# A card's buffer holds a few milliseconds, not the pipe's default 64 KiB;
# the server reads its fill as the card's latency.
try:
    fcntl.fcntl(fd, F_SETPIPE_SZ, 4096)
except OSError:
    pass
consumed = 0
start = time.monotonic()
with open(out, 'wb') as f:
    try:
        while True:
            due = int((time.monotonic() - start) * actual) + rate // 100
            want = (due - consumed) * 2
            while want > 0:
                chunk = os.read(fd, want)
                if not chunk:
                    raise KeyboardInterrupt
                f.write(chunk)
                want -= len(chunk)
                consumed += len(chunk) // 2
            time.sleep(0.01)
    except KeyboardInterrupt:
        pass
