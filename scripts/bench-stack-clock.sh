#!/usr/bin/env bash
# How far the stacked output's two sub-devices drift apart over a long
# recording: a card (CARD=pipe: a pipe sink drained CARD_PPM parts per
# million faster than nominal; CARD=null: a null sink on the system clock)
# and the loopback device on the system clock, stacked as the recorder stacks
# them (played into the loopback device, the card following its monitor).
# A click train plays into the stacked output for BENCH_SECONDS; the lag of
# the card behind the loopback is measured at every click. Prints one line
# per server.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${BENCH_SECONDS:-60}"
ppm="${CARD_PPM:-500}"
rate=48000
source "$root/scripts/harness.sh"
harness_init

for server in ${BENCH_SERVERS:-pulseaudio pipewire}; do
  machine_server_start "$server" || continue
  dir="$HARNESS_DIR/$server"
  if [ "${CARD:-pipe}" = pipe ]; then
    pactl load-module module-pipe-sink sink_name=card file="$dir/card.fifo" format=s16le rate=$rate \
      channels=1 "sink_properties='device.description=\"Card\" device.bus=pci device.class=sound device.api=alsa'" >/dev/null
    python3 "$root/scripts/clock-card.py" "$dir/card.fifo" "$dir/card.raw" $rate "$ppm" &
    MACHINE_PIDS+=($!)
  else
    # A card on the system clock, heard through its monitor.
    pactl load-module module-null-sink sink_name=card rate=$rate channels=2 >/dev/null
    ffmpeg -nostdin -hide_banner -loglevel error -f pulse -i card.monitor -ac 1 -ar $rate \
      -f s16le "$dir/card.raw" &
    card=$!
  fi
  bash "$root/scripts/blackhole.sh" >/dev/null
  pactl load-module module-remap-sink sink_name=MR-OutputDevice master=BlackHole_2ch >/dev/null
  pactl load-module module-loopback source=BlackHole_2ch.monitor sink=card latency_msec=40 \
    source_dont_move=true sink_dont_move=true >/dev/null
  ffmpeg -nostdin -hide_banner -loglevel error -f pulse -i BlackHole_2ch.monitor -ac 1 -ar $rate \
    -f s16le "$dir/loop.raw" &
  loop=$!
  ffmpeg -nostdin -hide_banner -loglevel error -re -f lavfi \
    -i "aevalsrc=exprs='if(lt(mod(t\,1)\,0.004)\,0.8\,0)':s=$rate:d=$secs" -f pulse -device MR-OutputDevice clicks
  sleep 1
  kill -INT $loop; wait $loop 2>/dev/null
  [ -n "${card:-}" ] && { kill -INT "$card"; wait "$card" 2>/dev/null; card=""; }
  machine_server_stop
  # The null card runs on the system clock whatever CARD_PPM says.
  cardppm=$ppm; [ "${CARD:-pipe}" = pipe ] || cardppm=0
  printf '%-10s card=%s+%sppm %ss: %s\n' "$server" "${CARD:-pipe}" "$cardppm" "$secs" \
    "$(python3 "$root/scripts/clock-drift.py" "$dir/card.raw" "$dir/loop.raw" $rate "$cardppm")"
done
