#!/usr/bin/env bash
# Shared by demo.sh, bench.sh and soak.sh: make sure the packages are there, then build one target
# of the release configuration in build/<name>. The build's output is kept and shown only when it
# fails, so what the user sees is the program's own output.
# Usage: quiet_build.sh <name> <target> [more cmake arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

build="$root/build/$1"
target=$2
shift 2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
       cmake --build "$build" --target "$target" -j "$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "$(basename "$0"): building $target failed (output above)" >&2
  exit 1
fi
