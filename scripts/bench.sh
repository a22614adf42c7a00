#!/usr/bin/env bash
# The benchmarks: build the release configuration quietly, run every benchmark, then print each
# figure as a ratio against its floor measured in the same run, with its goal. Exits non-zero only
# when a goal is missed, a count is off its goal or a benchmark could not check what it measures
# (lists lost, reordered or damaged). Arguments go to the benchmark program (for example
# --benchmark_filter=Receive or --benchmark_repetitions=3); figures a filter leaves out are shown
# as not run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
echo "Building the benchmarks (release) ..."
# Without the thread-tag checks, as a macOS release build runs: the figures stand for a Mac.
"$root/scripts/quiet_build.sh" bench benchmarks -DCMAKE_CXX_FLAGS=-DPLUGIN_THREAD_TAGS_OFF=1
build="$root/build/bench"
if [ ! -x "$build/bin/benchmarks" ]; then
  echo "No benchmark program was built: is libbenchmark-dev installed?" >&2
  exit 1
fi
# Five repetitions: each figure is the median of its runs (arguments given here come later and win).
"$build/bin/benchmarks" --benchmark_repetitions=5 "$@"
