#!/usr/bin/env python3
# Reads the screen runs' frame logs (SCREENRECORD_FRAME_LOG=folder) and says,
# for each run in the order they ended, how many distinct pictures its first
# 15 frames can hold and the longest wait between two grabs in its first half
# second. The frame-rate filter puts each grab in the slot its time names: two
# grabs in one slot keep one, a slot with none repeats the picture before, so
# a grabber held off at a segment's start shows as fewer than 15.
#
#   python3 scripts/frame-starts.py folder [runs per group]
# With a group size, a summary line follows each group of that many runs
# (one recording's segments).
import glob
import os
import re
import sys

RATE = 30
FIRST = 15
GRAB = re.compile(r'showinfo.*?\bn:\s*\d+\s+pts:\s*-?\d+\s+pts_time:(-?[\d.]+)')


def grabs(path):
    with open(path, errors='replace') as f:
        return [float(m.group(1)) for m in GRAB.finditer(f.read())]


def start_of(times):
    t0 = times[0]
    slots = {round((t - t0) * RATE) for t in times}
    distinct = sum(1 for s in slots if 0 <= s < FIRST)
    gaps = [(b - a) * 1000 for a, b in zip(times, times[1:]) if a - t0 < FIRST / RATE]
    return distinct, max(gaps) if gaps else 0.0


def main():
    if len(sys.argv) < 2:
        sys.exit('usage: frame-starts.py folder [runs per group]')
    group = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    logs = sorted(glob.glob(os.path.join(sys.argv[1], 'frames-*.log')), key=os.path.getmtime)
    rows = []
    for path in logs:
        times = grabs(path)
        if len(times) < 2:
            print(f'{os.path.basename(path)}: fewer than two frames')
            continue
        distinct, gap = start_of(times)
        rows.append((distinct, gap))
        print(f'{os.path.basename(path)}: {len(times):5d} grabs, {distinct:2d}/{FIRST} distinct at the start, '
              f'longest wait {gap:4.0f} ms')
        if group and len(rows) == group:
            ds = [d for d, _ in rows]
            gs = [g for _, g in rows]
            print(f'  group: distinct {" ".join(map(str, ds))}, mean {sum(ds) / len(ds):.1f}, '
                  f'{sum(d == FIRST for d in ds)}/{len(ds)} whole; wait mean {sum(gs) / len(gs):.0f} ms, '
                  f'worst {max(gs):.0f} ms')
            rows = []


if __name__ == '__main__':
    main()
