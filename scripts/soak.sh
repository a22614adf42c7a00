#!/usr/bin/env bash
# The soak run: build the release configuration quietly, then drive the plugin through the
# simulated host at full speed for about a million packet lists (a minute or less on a current
# machine) and print the figures: lists/s, lost, reordered, resident memory early and at the end,
# the host's audits. Exits non-zero when anything was lost, reordered or left behind, or memory
# grew. Arguments go to the soak program (--lists N, --seconds S, --quiet, --plugin PATH).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
echo "Building the soak run (release) ..."
"$root/scripts/quiet_build.sh" soak soak
build="$root/build/soak"
"$build/bin/soak" "$@"
