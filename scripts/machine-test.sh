#!/usr/bin/env bash
# Runs a command on a machine fixture: a private sound server of the given
# kind with that machine's devices (scripts/fixtures/machines.sh), stopped
# again afterwards, and user folders of its own. Under the test script the
# display is the harness's; started any other way, it runs a private one.
#   machine-test.sh pulseaudio|pipewire laptop|desktop|usb|noloopback|twocards COMMAND...
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 SERVER MACHINE COMMAND..." >&2; exit 2; }
server="$1" machine="$2"; shift 2
source "$(dirname "$0")/harness.sh"
if [ -z "${SR_TEST_HARNESS:-}" ]; then
  harness_init
  harness_start_display
else
  HARNESS_DIR="$(mktemp -d /tmp/screenrecord-harness.XXXXXX)"
  chmod 700 "$HARNESS_DIR"
  mkdir -p "$HARNESS_DIR"/{home,config,data,cache}
  export HOME="$HARNESS_DIR/home" XDG_CONFIG_HOME="$HARNESS_DIR/config"
  export XDG_DATA_HOME="$HARNESS_DIR/data" XDG_CACHE_HOME="$HARNESS_DIR/cache"
  trap 'machine_server_stop; rm -rf "$HARNESS_DIR"' EXIT
fi
machine_server_start "$server"
machine_load "$machine"
SR_SOUND_SERVER="$server" SR_MACHINE="$machine" "$@"
