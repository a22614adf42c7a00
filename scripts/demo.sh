#!/usr/bin/env bash
# The main job: build the plugin, the platform stand-in and the simulated host, then run the demo,
# which loads the plugin into the host and shows what a script sees.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target demo -j "$(nproc)"
"$build/bin/demo" "$@"
