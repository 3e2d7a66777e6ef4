#!/usr/bin/env bash
# Creates the loopback device "BlackHole 2ch" in the running PulseAudio (or
# PipeWire-Pulse) server: a null sink (what is played to it) plus a source of
# the same name reading its monitor (where it comes back). The recorder takes
# computer sound from it. Each part is made only when missing, so running it
# again does no harm.
#
# The device lasts until the sound server restarts. To keep it, add these two
# lines to ~/.config/pulse/default.pa (after ".include /etc/pulse/default.pa"):
#   load-module module-null-sink sink_name=BlackHole_2ch rate=48000 channels=2 sink_properties='device.description="BlackHole 2ch"'
#   load-module module-remap-source source_name=BlackHole_2ch_in master=BlackHole_2ch.monitor source_properties='device.description="BlackHole 2ch"'
set -euo pipefail

if ! command -v pactl >/dev/null 2>&1; then
  echo "pactl not found: install pulseaudio-utils" >&2
  exit 1
fi
if ! pactl info >/dev/null 2>&1; then
  echo "no PulseAudio server is reachable" >&2
  exit 1
fi

made=0
if ! pactl list short sinks | awk '{print $2}' | grep -qx 'BlackHole_2ch'; then
  pactl load-module module-null-sink sink_name=BlackHole_2ch rate=48000 channels=2 \
    "sink_properties='device.description=\"BlackHole 2ch\"'" >/dev/null
  made=1
fi
if ! pactl list short sources | awk '{print $2}' | grep -qx 'BlackHole_2ch_in'; then
  pactl load-module module-remap-source source_name=BlackHole_2ch_in master=BlackHole_2ch.monitor \
    "source_properties='device.description=\"BlackHole 2ch\"'" >/dev/null
  made=1
fi
if [ "$made" = 1 ]; then
  echo "BlackHole 2ch created"
else
  echo "BlackHole 2ch already exists"
fi
