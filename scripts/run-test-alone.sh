#!/usr/bin/env bash
# Runs one test program under a private X display and sound server with
# temporary user folders. Test programs started outside the test script run
# themselves through this, so they never reach the user's own session.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
harness_init
harness_start_display || exit 1
harness_start_sound || exit 1
"$@"
