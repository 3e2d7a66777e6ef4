#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under a private X
# display and a private sound server.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"

source "$root/scripts/harness.sh"
harness_init
harness_start_display
harness_start_sound

status=0
(cd "$build" && ctest --output-on-failure --timeout 300 -j"${TEST_JOBS:-4}" "$@") || status=$?
exit $status
