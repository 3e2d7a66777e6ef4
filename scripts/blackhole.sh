#!/usr/bin/env bash
# Creates the loopback device "BlackHole 2ch" in the running PulseAudio server:
# a null sink (what is played to it) plus a source of the same name reading its
# monitor (where it comes back). Computer sound is recorded through it.
# Run it once per login, or add the two modules to your PulseAudio configuration.
set -euo pipefail
if pactl list short sinks | awk '{print $2}' | grep -qx 'BlackHole_2ch'; then
  echo "BlackHole 2ch already exists"
  exit 0
fi
pactl load-module module-null-sink sink_name=BlackHole_2ch rate=48000 channels=2 \
  "sink_properties='device.description=\"BlackHole 2ch\"'" >/dev/null
pactl load-module module-remap-source source_name=BlackHole_2ch_in master=BlackHole_2ch.monitor \
  "source_properties='device.description=\"BlackHole 2ch\"'" >/dev/null
echo "BlackHole 2ch created"
