#!/usr/bin/env bash
# Run by scripts/machine-test.sh: starts the recorder on the machine fixture,
# starts an "all sound" recording with its hotkey, lets it record, ends the
# program (close: the title bar's close button, then the confirmation;
# signal: SIGTERM) and checks that the sound server is as the user had it:
# their default input and output, no aggregate, and the loopback device only
# if they had one. Prints one "MACHINE" line; exits non-zero on a difference.
#   machine-exit-check.sh SCREENRECORD close|signal
set -uo pipefail
app="$1" how="$2"
user_sink="$(pactl get-default-sink)" user_source="$(pactl get-default-source)"
loopback() { pactl list sinks | grep -q "Description: BlackHole 2ch" && echo present || echo absent; }
had_loopback="$(loopback)"

settings="$XDG_DATA_HOME/VelTo/Mossa"
mkdir -p "$settings" "$HOME/Desktop"
cat >"$settings/ScreenRecord.ini" <<INI
[Record]
hide=0
[Mouse]
Hot_Key=true
[Other]
AUDIO_FROM=0
SavePath=$HOME/Desktop
INI
"$app" en >"$HOME/app.log" 2>&1 &
pid=$!
for _ in $(seq 1 150); do
  window="$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1)"
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "MACHINE $SR_SOUND_SERVER $SR_MACHINE exit-$how: no window"; tail -5 "$HOME/app.log"; kill "$pid"; exit 1; }
sleep 1
xdotool key alt+F1
# The countdown, then the devices switched while recording.
switched=""
for _ in $(seq 1 100); do
  [ "$(pactl get-default-sink)" = MR-OutputDevice ] && { switched=yes; break; }
  sleep 0.1
done
sleep 2
case "$how" in
  close)
    width="$(xdotool getwindowgeometry --shell "$window" | sed -n 's/^WIDTH=//p')"
    xdotool mousemove --window "$window" $((width - 19)) 17 click 1
    sleep 1
    xdotool key Escape # the confirmation box: Escape confirms closing
    ;;
  signal)
    kill -TERM "$pid"
    ;;
esac
# The recorder's own time to end: a signal gives the join 20 s, then up to
# 15 s more to give it up, and then the devices are put back. (A close the
# user confirmed waits for the join however long it takes; the few seconds
# recorded here join in far less.) Killed only once all of that is past.
join_budget_s=20 give_up_s=15 devices_s=10
deadline=$((SECONDS + join_budget_s + give_up_s + devices_s))
ended=""
while [ "$SECONDS" -lt "$deadline" ]; do
  kill -0 "$pid" 2>/dev/null || { ended=yes; break; }
  sleep 0.1
done
[ -n "$ended" ] || { kill -KILL "$pid"; }
wait "$pid" 2>/dev/null
sink="$(pactl get-default-sink)" source="$(pactl get-default-source)"
left="$( (pactl list short sinks; pactl list short sources) | cut -f2 | grep '^MR-' | tr '\n' ',')"
now_loopback="$(loopback)"
defaults=restored
[ "$sink" = "$user_sink" ] && [ "$source" = "$user_source" ] || defaults="$sink,$source"
echo "MACHINE $SR_SOUND_SERVER $SR_MACHINE exit-$how switched=${switched:-no} ended=${ended:-no}" \
     "defaults=$defaults leftovers=${left:-none} loopback=$now_loopback (before: $had_loopback)"
[ -n "$switched" ] && [ -n "$ended" ] && [ "$defaults" = restored ] && [ -z "$left" ] \
  && [ "$now_loopback" = "$had_loopback" ]
