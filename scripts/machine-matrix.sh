#!/usr/bin/env bash
# The routing on every machine fixture and both sound servers: records each
# sound source and prints what the saved files hold (the microphone's 440 Hz,
# the program's 1000 Hz, both as amplitudes of full scale), what the user's
# speakers played meanwhile, and what the program's exit left behind, closed
# and ended by a signal.
#   machine-matrix.sh [BUILD_DIR]
# Machines: laptop, desktop (with HDMI), usb only, no loopback device, and
# two sound cards described alike with the second the default. On the laptop
# and the usb machine, with devices changing while an all-sound recording
# runs, rows also give the tones in each second of the file (1 present, 0
# absent), what the user was told and the defaults left at the exit:
# default-input-changed, default-output-changed (a headset plugged in and made
# the default, then a resume), microphone-swapped-in-pause and
# server-restarted (then a resume).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${BUILD_DIR:-$root/build}}"
binary="$build/tests/DurOzaduzad/tst_machine_routing"
app="$build/app/screenrecord"
[ -x "$binary" ] && [ -x "$app" ] || { echo "build first: $binary or $app is missing" >&2; exit 1; }
source "$root/scripts/harness.sh"
harness_init
harness_start_display
status=0
log="$HARNESS_DIR/matrix.log"
for server in pulseaudio pipewire; do
  for machine in laptop desktop usb noloopback twocards; do
    if ! bash "$root/scripts/machine-test.sh" "$server" "$machine" "$binary" >"$log" 2>&1; then
      status=1
      echo "FAILED: $server $machine" >&2
      grep -E "FAIL!|Loc:|no sound part|Totals" "$log" >&2
      tail -n 3 "$log" >&2
    fi
    grep -o "MACHINE .*" "$log" | sed 's/^MACHINE //'
    for how in close signal; do
      bash "$root/scripts/machine-test.sh" "$server" "$machine" \
        bash "$root/scripts/machine-exit-check.sh" "$app" "$how" >"$log" 2>&1 || status=1
      grep -o "MACHINE .*" "$log" | sed 's/^MACHINE //'
    done
  done
done
exit $status
