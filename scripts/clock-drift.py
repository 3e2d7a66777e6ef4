#!/usr/bin/env python3
# Compares where the clicks of a click train land in two recordings of the
# same stacked output: what the card played (at its own rate) and what came
# back through the loopback device (at the nominal rate). Prints the lag of
# the card behind the loopback at the first and the last click and the
# largest change, in milliseconds.
import struct
import sys

def onsets(path, rate):
    data = open(path, 'rb').read()
    s = struct.unpack('<%dh' % (len(data) // 2), data[:len(data) // 2 * 2])
    out, last = [], -rate
    for i, v in enumerate(s):
        if abs(v) > 8000 and i - last > rate // 2:
            out.append(i)
            last = i
    return out

card, loop = sys.argv[1], sys.argv[2]
rate, ppm = int(sys.argv[3]), float(sys.argv[4])
a = [i / (rate * (1 + ppm / 1e6)) for i in onsets(card, rate)]
b = [i / rate for i in onsets(loop, rate)]
# Pair the clicks by their second: the train starts before both recordings.
n = min(len(a), len(b))
if n < 3:
    print("clicks=%d drift=n/a" % n)
    sys.exit(1)
a, b = a[-n:], b[-n:]
lag = [(x - y) * 1000 for x, y in zip(a, b)]
lag = [l - lag[0] for l in lag]
series = ' '.join('%.0f' % l for l in lag[::max(1, n // 12)])
print("clicks=%d last=%.1f max=%.1f series(ms)=%s" % (n, lag[-1], max(lag, key=abs), series))
