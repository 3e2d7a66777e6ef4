#!/usr/bin/env python3
# The test microphone's sound: a sine written to the sound server's pipe source
# at the pace of real time, 10 ms at a time, as a real microphone delivers it.
# The pipe holds only a few milliseconds, so while nobody records little sound
# waits in it, and after a stall the writer resumes at the present instead of
# catching up in a burst.
#   fixture-microphone.py FIFO FREQUENCY [SECONDS]
# SECONDS (whole, optional): hands the sound on that many seconds at a time
# instead, as a source with a long latency (a Bluetooth headset's) does.
import fcntl
import math
import os
import struct
import sys
import time

F_SETPIPE_SZ = 1031
RATE = 44100
CHUNK = RATE * int(sys.argv[3]) if len(sys.argv) > 3 else RATE // 100

path, frequency = sys.argv[1], float(sys.argv[2])
fd = os.open(path, os.O_WRONLY)
try:
    fcntl.fcntl(fd, F_SETPIPE_SZ, 4096)
except OSError:
    pass

# One second of sine holds a whole number of periods for integral frequencies,
# so the second repeats without a seam.
second = struct.pack('<%dh' % RATE, *(int(12000 * math.sin(2 * math.pi * frequency * i / RATE))
                                      for i in range(RATE)))
offset = 0
# Sound heard is handed on once its stretch is over.
if CHUNK >= RATE:
    time.sleep(CHUNK / RATE)
deadline = time.monotonic()
try:
    while True:
        os.write(fd, (second * (CHUNK // RATE + 1))[offset * 2:(offset + CHUNK) * 2])
        offset = (offset + CHUNK) % RATE
        deadline += CHUNK / RATE
        now = time.monotonic()
        if deadline > now:
            time.sleep(deadline - now)
        elif now - deadline > 0.05:
            deadline = now
except (BrokenPipeError, KeyboardInterrupt):
    pass
