#!/usr/bin/env bash
# The soak run: build the release configuration quietly, then drive the plugin through the
# simulated host at full speed for about a million packet lists (a minute or less on a current
# machine) and print the figures: lists/s, lost, reordered, resident memory early and at the end,
# the host's audits. Exits non-zero when anything was lost, reordered or left behind, or memory
# grew. Arguments go to the soak program (--lists N, --seconds S, --quiet, --plugin PATH).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

build="$root/build/soak"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "Building the soak run (release) ..."
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" --target soak -j "$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "soak.sh: the build failed (output above)" >&2
  exit 1
fi
"$build/bin/soak" "$@"
