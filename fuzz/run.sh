#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time, all at once: first over its seed corpus
# (fuzz/corpus/<target>, kept reproducers included), then on new inputs. The corpus grows in a
# temporary copy only. Any crash, sanitizer report, leak or timeout fails the run; the input that
# caused it is kept in <build>/fuzz-artifacts.
# Usage: fuzz/run.sh <build directory> [seconds per target, default 20]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-20}
targets=(thru_record stream_parser thru_router ump ump_translate smf_read smf_record)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:abort_on_error=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}:halt_on_error=1"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

# The router's inputs of largest packets cost far more than the others: their share of the time
# follows their cost.
declare -A extra=([thru_router]="-entropic_scale_per_exec_time=1")

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  cp "$root/fuzz/corpus/$t/"* "$work/$t/"
  # shellcheck disable=SC2086 # the extra options are separate words
  "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 ${extra[$t]:-} \
    -print_final_stats=1 -artifact_prefix="$artifacts/$t-" "$work/$t" >"$work/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")
    echo "fuzz_$t: ${runs:-?} runs in ${seconds}s, no fault"
  else
    failed=1
    echo "fuzz_$t FAILED; the end of its log, without progress lines:" >&2
    grep -v -E '^#[0-9]+[[:space:]]' "$work/$t.log" | tail -n 80 >&2
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "Fuzz inputs that failed are in $artifacts" >&2
  exit 1
fi
