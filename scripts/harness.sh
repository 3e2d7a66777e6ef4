# Sourced by the test and benchmark scripts: a private X display and a private
# sound server with fixture devices, so nothing touches the user's own session.
# Everything started here is stopped by harness_stop (installed as an EXIT trap).

HARNESS_DIR=""
HARNESS_PIDS=()

# Machines that look like real ones, on either sound server.
source "$(dirname "${BASH_SOURCE[0]}")/fixtures/machines.sh"

harness_init() {
  HARNESS_DIR="$(mktemp -d /tmp/screenrecord-harness.XXXXXX)"
  chmod 700 "$HARNESS_DIR"
  mkdir -p "$HARNESS_DIR"/{home,config,data,cache,run}
  chmod 700 "$HARNESS_DIR/run"
  export HOME="$HARNESS_DIR/home"
  export XDG_CONFIG_HOME="$HARNESS_DIR/config"
  export XDG_DATA_HOME="$HARNESS_DIR/data"
  export XDG_CACHE_HOME="$HARNESS_DIR/cache"
  export XDG_RUNTIME_DIR="$HARNESS_DIR/run"
  mkdir -p "$HOME/Desktop"
  # Nothing started from here reaches the user's session bus.
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$HARNESS_DIR/run/no-session-bus"
  unset DBUS_STARTER_ADDRESS
  # Tells test programs that they run under this harness (tests/TestEnvironment.cpp).
  export SR_TEST_HARNESS="$HARNESS_DIR"
  trap harness_stop EXIT
}

# Starts Xvfb on the first free display number and exports DISPLAY.
harness_start_display() {
  local size="${1:-1920x1080x24}" fdfile="$HARNESS_DIR/displayfd"
  Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp +extension XInputExtension \
       +extension SHAPE +extension X-Resource 3>"$fdfile" >"$HARNESS_DIR/xvfb.log" 2>&1 &
  HARNESS_PIDS+=($!)
  local i
  for i in $(seq 1 100); do
    [ -s "$fdfile" ] && break
    sleep 0.05
  done
  [ -s "$fdfile" ] || { echo "Xvfb did not start" >&2; cat "$HARNESS_DIR/xvfb.log" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$fdfile")"
  unset WAYLAND_DISPLAY
  # The number comes once the server listens, not once it answers: the
  # first tests, started all at once, could find it not yet taking clients.
  for i in $(seq 1 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.05
  done
}

# Starts a private PulseAudio daemon with the fixture devices:
#   "MacBook Pro Speakers"   built-in output (default sink)
#   "MacBook Pro Microphone" built-in input playing a 440 Hz sine in real time (default source)
#   "BlackHole 2ch"          the loopback device (null sink + remap source of its monitor)
harness_start_sound() {
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
  export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
  unset PULSE_COOKIE
  # Off the user's session bus: there the server would claim the sound
  # server's bus names, and exit when the user's own server holds them.
  DBUS_SESSION_BUS_ADDRESS="unix:path=$HARNESS_DIR/run/no-session-bus" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --load="module-native-protocol-unix auth-anonymous=1" \
    --log-target=file:"$HARNESS_DIR/pulse.log" >/dev/null 2>&1 &
  HARNESS_PIDS+=($!)
  local i
  for i in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
  done
  pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start" >&2; return 1; }
  pactl load-module module-null-sink sink_name=builtin_output \
    "sink_properties='device.description=\"MacBook Pro Speakers\" device.form_factor=internal device.bus=pci device.class=sound device.api=alsa'" >/dev/null
  # The microphone is a pipe fed at the pace of real time: a generated source
  # hands out seconds of sound at once, which would make each recording's
  # sound run long.
  local fifo="$HARNESS_DIR/microphone.fifo"
  pactl load-module module-pipe-source source_name=builtin_mic file="$fifo" format=s16le \
    rate=44100 channels=1 \
    "source_properties='device.description=\"MacBook Pro Microphone\" device.form_factor=internal device.bus=pci device.class=sound device.api=alsa'" >/dev/null
  python3 "$(dirname "${BASH_SOURCE[0]}")/fixture-microphone.py" "$fifo" 440 &
  HARNESS_PIDS+=($!)
  pactl set-default-sink builtin_output
  pactl set-default-source builtin_mic
  bash "$(dirname "${BASH_SOURCE[0]}")/blackhole.sh" >/dev/null
}

harness_stop() {
  local pid
  # A sound server that died under the tests is a fault worth seeing in the log.
  if [ -n "$HARNESS_DIR" ] && [ -f "$HARNESS_DIR/pulse.log" ] && ! pactl info >/dev/null 2>&1; then
    echo "The private sound server is gone; the end of its log:" >&2
    tail -n 40 "$HARNESS_DIR/pulse.log" >&2
  fi
  machine_server_stop
  for pid in "${HARNESS_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  # One that hangs on its way out (a player whose display went first can
  # deadlock) is killed outright rather than waited for forever.
  local stragglers
  ( sleep 5; for pid in "${HARNESS_PIDS[@]}"; do kill -9 "$pid" 2>/dev/null; done ) &
  stragglers=$!
  for pid in "${HARNESS_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  kill "$stragglers" 2>/dev/null || true
  wait "$stragglers" 2>/dev/null || true
  HARNESS_PIDS=()
  [ -n "$HARNESS_DIR" ] && rm -rf "$HARNESS_DIR"
  HARNESS_DIR=""
}
