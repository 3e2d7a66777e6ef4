#!/usr/bin/env bash
# Installs what is missing, builds, and starts the recorder on the current
# display (or on a private virtual one when there is none).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"

if [ -z "${DISPLAY:-}" ]; then
  echo "No DISPLAY: starting the recorder on a private virtual display."
  fd="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fd" >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null; rm -f "$fd"' EXIT
  for _ in $(seq 1 100); do [ -s "$fd" ] && break; sleep 0.05; done
  [ -s "$fd" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$fd")"
fi
"$build/app/screenrecord" "$@"
