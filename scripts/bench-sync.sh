#!/usr/bin/env bash
# How well sound and picture line up in the recorder's files, across pauses,
# over long recordings, through stalls of the sound server, on either server.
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
#
# A run is source:segments[:format[:options]], the options joined by commas:
#   long        one recording of SYNC_LONG_SECONDS (600) whose microphone's
#               clock runs SYNC_PPM (300) ppm fast; reports the offset in the
#               first and the last minute and the drift per minute
#   ppm=N       the microphone's clock that much fast (any run)
#   stall       the sound server stopped for SYNC_STALL (0.15) s, SYNC_STALL_AT
#               (3) s into the first segment, of SYNC_STALL_SEGMENT_SECONDS (20)
#   stall=0.05  the same, that long (0.05, 0.15, 0.3 ...)
#   pipewire    on PipeWire and its PulseAudio service (else PulseAudio); the
#               microphone is then a source reading the monitor of a sink the
#               clapper plays into (PipeWire's pipe source loses its timing)
#   computer    a program plays its own bursts (3 kHz) into the default output
#               as well: the computer sound, reported as a leg of its own
#               beside the microphone's (1 kHz). "all" runs on PipeWire have it
#               always; on PulseAudio ask for it.
# For example:
#   SYNC_RUNS="mic:1:mp4:long"                   10 minutes, microphone 300 ppm fast
#   SYNC_RUNS="mic:1:mp4:stall mic:1:mp4:stall=0.3"
#   SYNC_RUNS="all:1:mp4:pipewire all:1:mp4:computer"   both legs, on each server
#   SYNC_RUNS="all:1:mp4:pipewire,stall"
# Each run has a sound server of its own, started afresh. Each run also says
# the clapper's own longest tick in each segment's first second: a picture
# held in the file for several frames while it stayed short is the recorder's.
# The truth for a clapper's burst is the sample its clock says (a pipe
# microphone) or when the server says it is played (ClapPlayer: the
# microphone on PipeWire, and the computer sound, which a program showing a
# picture keeps in step with that way).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
runs="${SYNC_RUNS:-mic:1 mic:50 all:1 all:50}"
single_s="${SYNC_SINGLE_SECONDS:-40}"
segment_s="${SYNC_SEGMENT_SECONDS:-2}"
pause_s="${SYNC_PAUSE_SECONDS:-0.6}"
long_s="${SYNC_LONG_SECONDS:-600}"
long_ppm="${SYNC_PPM:-300}"
stall_default="${SYNC_STALL:-0.15}"
stall_at="${SYNC_STALL_AT:-3}"
stall_segment_s="${SYNC_STALL_SEGMENT_SECONDS:-20}"
# SYNC_DRIVER: another build of the driver, to compare engines on one script.
driver="${SYNC_DRIVER:-$build/tests/capture/bench_sync}"
[ -n "${SYNC_DRIVER:-}" ] || cmake --build "$build" --target bench_sync ffmpeg_frontend -- --no-print-directory >/dev/null

source "$root/scripts/harness.sh"
harness_init
harness_start_display 1920x1080x24

# The sound server of one run and the fixture devices the benchmark needs:
# the speakers (the default output), the microphone (the default input), and
# the loopback device. Leaves the server's pid in SERVER_PID.
start_server() {
  local server="$1"
  machine_server_start "$server" >&2
  pactl load-module module-null-sink sink_name=builtin_output rate=48000 channels=2 \
    "sink_properties='device.description=\"MacBook Pro Speakers\" device.form_factor=internal device.bus=pci device.class=sound device.api=alsa'" >/dev/null
  local mic_props="device.description=\"MacBook Pro Microphone\" device.form_factor=internal device.bus=pci device.class=sound device.api=alsa"
  if [ "$server" = pulseaudio ]; then
    # The clapper writes the microphone's sound into this pipe at the pace
    # of its own clock.
    rm -f "$HARNESS_DIR/microphone.fifo"
    pactl load-module module-pipe-source source_name=builtin_mic file="$HARNESS_DIR/microphone.fifo" \
      format=s16le rate=44100 channels=1 "source_properties='$mic_props'" >/dev/null
  else
    pactl load-module module-null-sink sink_name=clap_mic_feed rate=48000 channels=1 \
      "sink_properties='device.description=\"Microphone feed\" device.class=abstract'" >/dev/null
    pactl load-module module-remap-source source_name=builtin_mic master=clap_mic_feed.monitor channels=1 \
      "source_properties='$mic_props'" >/dev/null
  fi
  pactl set-default-sink builtin_output
  pactl set-default-source builtin_mic
  bash "$root/scripts/blackhole.sh" >/dev/null
  local name=pulseaudio
  [ "$server" = pipewire ] && name=pipewire
  local pid
  SERVER_PID=""
  for pid in "${MACHINE_PIDS[@]}"; do
    [ "$(ps -o comm= -p "$pid" 2>/dev/null)" = "$name" ] && SERVER_PID="$pid"
  done
  return 0
}

rows=()
for r in $runs; do
  IFS=: read -r source_kind segments format options <<<"$r"
  format="${format:-mp4}"
  server=pulseaudio computer="" ppm=0 stall="" drift="" seg=""
  IFS=, read -ra opts <<<"${options:-}"
  for o in "${opts[@]}"; do
    case "$o" in
      long) seg="$long_s"; ppm="$long_ppm"; drift=1 ;;
      ppm=*) ppm="${o#ppm=}" ;;
      stall) stall="$stall_default" ;;
      stall=*) stall="${o#stall=}" ;;
      pipewire) server=pipewire ;;
      computer) computer=1 ;;
      "") ;;
      *) echo "unknown option $o in $r" >&2; exit 2 ;;
    esac
  done
  [ "$server" = pipewire ] && [ "$source_kind" = all ] && computer=1
  if [ -z "$seg" ]; then
    if [ -n "$stall" ]; then seg="$stall_segment_s"
    elif [ "$segments" = 1 ]; then seg="$single_s"
    else seg="$segment_s"; fi
  fi
  tag="$source_kind-$segments-$format${options:+-${options//,/-}}"
  save="$HARNESS_DIR/save-$tag"; mkdir -p "$save"
  every=""; [ -n "${SYNC_EVERY:-}" ] && every=every
  keep=""; [ -n "${SYNC_KEEP:-}" ] && keep="$SYNC_KEEP/$tag.$format"
  title="$([ "$source_kind" = all ] && echo all || echo mic) $segments"
  [ "$format" = mp4 ] || title+=" $format"
  [ -n "${options:-}" ] && title+=" $options"
  log="$HARNESS_DIR/bench-$tag.log"
  # Each run in a subshell with its own server: the server's variables and
  # its stop stay there.
  set +e
  out="$(
    trap machine_server_stop EXIT
    start_server "$server" || exit 1
    fifo=-; [ "$server" = pulseaudio ] && fifo="$HARNESS_DIR/microphone.fifo"
    mic_sink=""; [ "$server" = pipewire ] && mic_sink=clap_mic_feed
    SYNC_FORMAT="$format" SYNC_KEEP="$keep" SYNC_TITLE="$title" SYNC_PPM="$ppm" SYNC_MIC_SINK="$mic_sink" \
    SYNC_COMPUTER="$computer" SYNC_STALL="${stall:-0}" SYNC_STALL_AT="$stall_at" SYNC_SERVER_PID="$SERVER_PID" \
    SYNC_DRIFT="$drift" "$driver" "$source_kind" "$segments" "$seg" "$pause_s" "$save" "$fifo" $every 2>"$log"
  )"
  status=$?
  set -e
  if [ "$status" != 0 ] || ! grep -q '^rows:$' <<<"$out"; then
    echo "run $r failed:"; echo "$out" | tail -n 20; tail -n 20 "$log"; continue
  fi
  [ -n "$keep" ] && cp "$log" "$keep.log"
  echo "== $r ($server)"
  sed '/^rows:$/,$d' <<<"$out"; echo
  while IFS= read -r line; do rows+=("$line"); done < <(sed '1,/^rows:$/d' <<<"$out")
done
echo "Summary (offset = sound - picture; pad = beyond one frame at a join; resume = key to first frame, mean (worst))"
ClapHeader="$(printf '%-22s %5s %8s %8s %7s %17s %10s %15s %13s %24s' recording segs claps 'mean ms' 'SD ms' 'worst ms' 'seg worst' 'pad v/a max ms' 'resume ms' 'file/captured/pressed s')"
echo "$ClapHeader"
printf '%s\n' "${rows[@]}"
