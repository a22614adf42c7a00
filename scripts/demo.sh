#!/usr/bin/env bash
# The main job: build the plugin, the platform stand-in and the simulated host, then run the demo,
# which loads the plugin into the host and drives it as a script would. Arguments go to the demo
# (`bash scripts/demo.sh help` lists its commands).
#
# The build is quiet: its output is kept and shown only when it fails, so what the user sees is
# the demo's own output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

build="$root/build/release"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" --target demo -j "$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo.sh: the build failed (output above)" >&2
  exit 1
fi
"$build/bin/demo" "$@"
