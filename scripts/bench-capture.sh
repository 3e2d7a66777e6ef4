#!/usr/bin/env bash
# The whole recorder against one bare ffmpeg doing the same job, side by side:
# both record the same moving picture on one private 1920x1080 screen and the
# same private microphone at the same time, with the same encoder settings.
# Printed for each: CPU seconds per recorded second (the recorder counts its
# own process and every ffmpeg it runs, merges and join included), distinct
# frames per second (frames that differ from the one before, as ffmpeg's
# mpdecimate filter counts them), CPU per distinct frame, and the recorder's
# ratios to the bare command, with the time from each one's start to its first
# frame and from its stop to its finished file.
#
#   BENCH_SECONDS=20 BENCH_RUNS=3 bash scripts/bench-capture.sh
#   BENCH_LOGS=folder ...   keeps each run's engine log there
#   BENCH_CONTENT=window    a moving window on a still desktop, not the whole screen moving
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
secs="${BENCH_SECONDS:-10}"
runs="${BENCH_RUNS:-2}"
cmake --build "$build" --target bench_capture ffmpeg_frontend -- --no-print-directory >/dev/null

source "$root/scripts/harness.sh"
harness_init
harness_start_display 1920x1080x24
harness_start_sound
out="$HARNESS_DIR/out"; mkdir -p "$out"

# Moving content, 30 fps: a test pattern with moving parts over the whole
# screen (the encoder cannot hold its bit rate on it: some 16 Mbit/s), or
# with BENCH_CONTENT=window the same pattern in a 640x360 window that moves
# over a still desktop, as a video or a program being shown would.
if [ "${BENCH_CONTENT:-screen}" = window ]; then
  content="color=c=0x3a5f7f:size=1920x1080:rate=30[desk];testsrc2=size=640x360:rate=30[win];"
  content+="[desk][win]overlay=x='mod(t*60,1280)':y=360"
else
  content="testsrc2=size=1920x1080:rate=30"
fi
ffplay -loglevel quiet -f lavfi -i "$content" -noborder -left 0 -top 0 \
  -x 1920 -y 1080 -an >/dev/null 2>&1 &
HARNESS_PIDS+=($!)
sleep 1.5

duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }
# A frame counts when some 8x8 block of it differs from the frame before by
# more than one level per pixel on average.
distinct() {
  ffmpeg -nostdin -v error -i "$1" -map 0:v -vf mpdecimate=hi=64:lo=64:frac=0 -fps_mode vfr \
    -f null - -progress pipe:1 2>/dev/null | awk -F= '/^frame=/ {n = $2} END {print n + 0}'
}
mic="$(pactl get-default-source)"
ffmpeg="$(command -v ffmpeg)"

printf '%-8s %4s %10s %12s %12s %14s\n' run who "rec s" "cpu s/rec s" "distinct/s" "cpu ms/frame"
totals=()
for run in $(seq 1 "$runs"); do
  bare="$out/bare-$run.mp4"; save="$out/save-$run"; mkdir -p "$save"
  fifo="$out/q-$run"; mkfifo "$fifo"; exec 7<>"$fifo"
  started="$out/started-$run"; mkfifo "$started"
  TIMEFORMAT='%U %S'
  # The recorder first gets ready, as for its countdown; the bare command
  # starts when the recorder's recording does.
  BENCH_STARTED="$started" "$build/tests/capture/bench_capture" "$secs" "$save" \
    >"$out/engine-$run.out" 2>"$out/engine-$run.log" &
  driver=$!
  exec 8<>"$started"; read -r -t 60 _ <&8 || true; exec 8<&-
  # The bare command: one ffmpeg reading the screen and the sound together.
  { time PULSE_SOURCE="$mic" "$ffmpeg" -hide_banner -f x11grab -framerate 30 -draw_mouse 0 -i "$DISPLAY" \
      -f alsa -i pulse -c:v libx264 -preset ultrafast -vf format=yuv420p -b:v 2m -r:v 30 \
      -c:a aac -aq 10 -y "$bare" <"$fifo" >/dev/null 2>"$out/bare-$run.log" ; } 2>"$out/bare-$run.time" &
  pid=$!
  wait "$driver" || true
  [ -n "${BENCH_LOGS:-}" ] && mkdir -p "$BENCH_LOGS" && cp "$out/engine-$run.log" "$BENCH_LOGS/"
  read -r file cpu first stop self ready <"$out/engine-$run.out"
  t0="$(date +%s.%N)"; printf q >&7; wait "$pid" || true; exec 7>&-
  bare_stop="$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')"

  for who in recorder bare; do
    if [ "$who" = recorder ]; then f="$file"; c="$cpu"; else f="$bare"; c="$(awk '{print $1 + $2}' "$out/bare-$run.time")"; fi
    d="$(duration "$f")"; n="$(distinct "$f")"
    row="$(awk -v c="$c" -v d="$d" -v n="$n" 'BEGIN { printf "%.2f %.3f %.2f %.2f", d, c / d, n / d, 1000 * c / n }')"
    read -r rd rc rn rf <<<"$row"
    printf '%-8s %4s %10s %12s %12s %14s\n' "$run" "$who" "$rd" "$rc" "$rn" "$rf"
    eval "${who}_c=$rc ${who}_n=$rn ${who}_f=$rf"
  done
  ratio="$(awk -v a="$recorder_c" -v b="$bare_c" -v c="$recorder_n" -v d="$bare_n" -v e="$recorder_f" -v f="$bare_f" \
    'BEGIN { printf "cpu per recorded s %.2fx, distinct frames %.2fx, cpu per distinct frame %.2fx", a / b, c / d, e / f }')"
  echo "         recorder/bare: $ratio   (recorder: start->first frame $first s, stop->file $stop s; bare: stop->file $bare_stop s)"
done
