#!/usr/bin/env bash
# How well sound and picture line up in the recorder's files, across pauses.
# A clapper paints the time on a private screen and beeps into the private
# microphone from one clock; the engine records with pauses; the saved file
# is then read back: per segment the offset sound minus picture (positive:
# sound late), its spread and worst case, the padding each join adds to the
# picture and to the sound, the time from each resume to its first frame, and
# the file's length against the spans captured and the spans between keys.
#
#   bash scripts/bench-sync.sh            microphone and all sound, 1 and 50 segments
#   SYNC_RUNS="mic:3" bash scripts/bench-sync.sh     one run (source:segments, ...)
#   SYNC_RUNS="mic:5:flv mic:5:avi" ...    in another container (mp4, flv, avi)
#   SYNC_KEEP=folder ...                   keeps each saved file there as <run>.<format>, and its log
#   SYNC_EVERY=1 ...                       print every segment, not only the summary
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
runs="${SYNC_RUNS:-mic:1 mic:50 all:1 all:50}"
single_s="${SYNC_SINGLE_SECONDS:-40}"
segment_s="${SYNC_SEGMENT_SECONDS:-2}"
pause_s="${SYNC_PAUSE_SECONDS:-0.6}"
# SYNC_DRIVER: another build of the driver, to compare engines on one script.
driver="${SYNC_DRIVER:-$build/tests/capture/bench_sync}"
[ -n "${SYNC_DRIVER:-}" ] || cmake --build "$build" --target bench_sync ffmpeg_frontend -- --no-print-directory >/dev/null

source "$root/scripts/harness.sh"
harness_init
harness_start_display 1920x1080x24
harness_start_sound
# The clapper is the microphone: the harness's steady tone gives way to it.
# (PipeWire's pipe source reads the pipe in its own rhythm and loses the
# clapper's timing: the benchmark runs on PulseAudio.)
for pid in "${HARNESS_PIDS[@]}"; do
  if ps -o args= -p "$pid" 2>/dev/null | grep -q fixture-microphone; then
    kill "$pid"; wait "$pid" 2>/dev/null || true
  fi
done
fifo="$HARNESS_DIR/microphone.fifo"

rows=()
for r in $runs; do
  IFS=: read -r source_kind segments format <<<"$r"
  format="${format:-mp4}"
  save="$HARNESS_DIR/save-$source_kind-$segments-$format"; mkdir -p "$save"
  if [ "$segments" = 1 ]; then seg="$single_s"; else seg="$segment_s"; fi
  every=""; [ -n "${SYNC_EVERY:-}" ] && every=every
  keep=""; [ -n "${SYNC_KEEP:-}" ] && keep="$SYNC_KEEP/$source_kind-$segments.$format"
  out="$(SYNC_FORMAT="$format" SYNC_KEEP="$keep" "$driver" "$source_kind" "$segments" "$seg" "$pause_s" "$save" "$fifo" $every 2>"$HARNESS_DIR/bench-$r.log")" || {
    echo "run $r failed:"; tail -n 20 "$HARNESS_DIR/bench-$r.log"; continue; }
  [ -n "$keep" ] && cp "$HARNESS_DIR/bench-$r.log" "$keep.log"
  echo "$out"; echo
  rows+=("$(echo "$out" | tail -n 1)")
  header="$(echo "$out" | tail -n 2 | head -n 1)"
done
echo "Summary (offset = sound - picture; pad = beyond one frame at a join; resume = key to first frame, mean (worst))"
echo "${header:-}"
printf '%s\n' "${rows[@]}"
