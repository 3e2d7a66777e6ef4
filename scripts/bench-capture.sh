#!/usr/bin/env bash
# Records 10 s of a 1920x1080 private X display with moving content, once
# through the capture engine and once with a bare ffmpeg x11grab + libx264
# command of the same settings, and prints for each: CPU seconds per recorded
# second, frames written vs expected, the time from start to the first frame
# and from stop to the finished file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
secs="${BENCH_SECONDS:-10}"
cmake --build "$build" --target bench_capture ffmpeg_frontend -- --no-print-directory >/dev/null

source "$root/scripts/harness.sh"
harness_init
harness_start_display 1920x1080x24
harness_start_sound
out="$HARNESS_DIR/out"; mkdir -p "$out"

# Moving content: a test pattern with a moving part, full screen.
ffplay -loglevel quiet -f lavfi -i "testsrc2=size=1920x1080:rate=30" -noborder -left 0 -top 0 \
  -x 1920 -y 1080 -an >/dev/null 2>&1 &
HARNESS_PIDS+=($!)
sleep 1.5

frames() { ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }
expected=$(( secs * 30 ))

read -r file cpu first stop < <("$build/tests/capture/bench_capture" "$secs" "$out" 2>/dev/null)
report() { # name cpu frames first stop
  awk -v n="$1" -v c="$2" -v s="$secs" -v f="$3" -v e="$expected" -v a="$4" -v b="$5" \
    'BEGIN { printf "%-7s cpu s per recorded s=%.3f  frames=%s/%s  start->first frame=%.3f s  stop->finished file=%.3f s\n", n, c / s, f, e, a, b }'
}
report engine "$cpu" "$(frames "$file")" "$first" "$stop"

bare="$out/bare.mp4"
fifo="$out/q"; mkfifo "$fifo"; exec 7<>"$fifo"
TIMEFORMAT='%U %S'
t0=$(date +%s.%N)
{ time ffmpeg -hide_banner -f x11grab -framerate 30 -draw_mouse 0 -i "$DISPLAY" \
    -c:v libx264 -preset ultrafast -vf format=yuv420p -b:v 2m -r:v 30 -y "$bare" \
    <"$fifo" >/dev/null 2>"$out/bare.log" ; } 2>"$out/bare.time" &
pid=$!
while [ "$(stat -c %s "$bare" 2>/dev/null || echo 0)" -le 4096 ]; do sleep 0.005; done
t1=$(date +%s.%N)
sleep "$secs"
t2=$(date +%s.%N); printf q >&7; wait "$pid"; t3=$(date +%s.%N)
report bare "$(awk '{print $1 + $2}' "$out/bare.time")" "$(frames "$bare")" \
  "$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b - a}')" "$(awk -v a="$t2" -v b="$t3" 'BEGIN{print b - a}')"
