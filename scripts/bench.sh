#!/usr/bin/env bash
# The benchmarks: build the release configuration quietly, run every benchmark, then print each
# figure as a ratio against its floor measured in the same run. Arguments go to the benchmark
# program (for example --benchmark_filter=Receive or --benchmark_repetitions=3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

build="$root/build/bench"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "Building the benchmarks (release) ..."
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" --target benchmarks -j "$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "The benchmark build failed." >&2
  exit 1
fi
if [ ! -x "$build/bin/benchmarks" ]; then
  echo "No benchmark program was built: is libbenchmark-dev installed?" >&2
  exit 1
fi
# Five repetitions: each figure is the median of its runs (arguments given here come later and win).
"$build/bin/benchmarks" --benchmark_repetitions=5 "$@"
