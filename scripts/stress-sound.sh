#!/usr/bin/env bash
# Stress of the private sound server under the aggregate devices: several
# processes make, switch to and remove "MR-InputDevice" and "MR-OutputDevice"
# at once while other programs play to and record from them. Prints what each
# process saw and whether the server survived; exits non-zero when it did not.
#   scripts/stress-sound.sh [build folder] [processes] [rounds]
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
procs="${2:-3}"
rounds="${3:-40}"
tool="$build/tests/platform/coreaudio/stress_aggregates"
[ -x "$tool" ] || { echo "build the target stress_aggregates first ($tool)" >&2; exit 2; }

source "$here/harness.sh"
harness_init
harness_start_sound
server="${HARNESS_PIDS[0]}"

load=()
quiet=(-hide_banner -loglevel quiet)
( while :; do ffmpeg "${quiet[@]}" -re -f lavfi -i sine=frequency=1000:duration=2 -f pulse tone; done ) >/dev/null 2>&1 & load+=($!)
( while :; do ffmpeg "${quiet[@]}" -re -f lavfi -i sine=frequency=700:duration=1 -f pulse -device MR-OutputDevice tone2; sleep 0.1; done ) >/dev/null 2>&1 & load+=($!)
( while :; do ffmpeg "${quiet[@]}" -f pulse -i MR-InputDevice -t 1 -f null -; sleep 0.1; done ) >/dev/null 2>&1 & load+=($!)
( while :; do ffmpeg "${quiet[@]}" -f pulse -i @DEFAULT_SOURCE@ -t 1.5 -f null -; done ) >/dev/null 2>&1 & load+=($!)

workers=()
for seed in $(seq 1 "$procs"); do
  "$tool" "$rounds" "$seed" > "$HARNESS_DIR/stress-$seed.log" 2>&1 & workers+=($!)
done
failed=0
# Stopped with the server when the script is interrupted.
HARNESS_PIDS+=("${load[@]}" "${workers[@]}")
for pid in "${workers[@]}"; do wait "$pid" || failed=$((failed + 1)); done
for pid in "${load[@]}"; do kill "$pid" 2>/dev/null; done
for pid in "${load[@]}"; do wait "$pid" 2>/dev/null; done

for seed in $(seq 1 "$procs"); do tail -n 1 "$HARNESS_DIR/stress-$seed.log"; done
echo "processes with failed creations: $failed of $procs"
grep -E "^E: " "$HARNESS_DIR/pulse.log" | sort | uniq -c
if kill -0 "$server" 2>/dev/null; then
  echo "sound server: alive"
else
  echo "sound server: DIED"
  exit 1
fi
