#!/usr/bin/env bash
# The whole test suite: the source checks (format, clang-tidy; the guide and tag checks are tests
# of the suite), then the suite in a normal build, in a normal build with the rules of an
# Apple-silicon Mac, in a build with AddressSanitizer and UndefinedBehaviorSanitizer, and in a
# ThreadSanitizer build (any sanitizer report fails the run), the compile checks for the Macs and
# the fuzz targets.
#
#   bash scripts/test.sh                   everything
#   bash scripts/test.sh quick [pattern]   the release build, and its tests whose names match
#                                          pattern (a ctest -R regular expression), or all
#
# MACOS_SDK=/path/to/MacOSX11.3.sdk adds the compile and link of the plugin against that SDK
# (scripts/check_macos.sh); without it that step says it was skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

run_suite() {
  local name=$1; shift
  local build="$root/build/$name"
  echo "=== $name build"
  # A stage that names no packet alignment or timebase gets the processor's, whatever an earlier
  # configure of the same folder chose.
  cmake -S "$root" -B "$build" -G Ninja -UPLATFORM_PACKET_ALIGNMENT -UPLATFORM_TIMEBASE "$@" >/dev/null
  cmake --build "$build" -j "$jobs"
  echo "=== $name tests"
  ${RUN_PREFIX:-} ctest --test-dir "$build" --output-on-failure -j "$jobs"
}

if [ "${1:-}" = quick ]; then
  pattern=${2:-}
  build="$root/build/release"
  echo "=== release build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -UPLATFORM_PACKET_ALIGNMENT -UPLATFORM_TIMEBASE >/dev/null
  cmake --build "$build" -j "$jobs"
  echo "=== release tests${pattern:+ matching $pattern}"
  ctest --test-dir "$build" --output-on-failure -j "$jobs" ${pattern:+-R "$pattern"}
  exit 0
elif [ $# -gt 0 ]; then
  echo "usage: $0 [quick [pattern]]" >&2
  exit 2
fi

# Every C++ file follows .clang-format.
echo "=== format check"
"$root/scripts/check_format.sh"

run_suite release -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The analysers over the plugin's layers, with the release build's compile database.
echo "=== clang-tidy"
"$root/scripts/check_tidy.sh" "$root/build/release"

# An Apple-silicon Mac: packets 4-byte aligned, a clock tick of 125/3 ns. (An Intel build translated
# on such a Mac sees the Intel timebase, 1/1, and the Intel layout: the release stage covers it.)
run_suite arm64 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLATFORM_PACKET_ALIGNMENT=4 -DPLATFORM_TIMEBASE=125/3

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
run_suite sanitize -DCMAKE_BUILD_TYPE=Debug -DMIDIPLUGIN_SANITIZE=ON -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc

# The receive thread, the main queue and the hand-off cross threads: run everything once more
# under ThreadSanitizer.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# Some kernels randomise the address space more than ThreadSanitizer's runtime accepts; it then
# cannot start at all, and runs without that randomisation.
tsan_probe=$(mktemp -d)
printf 'int main() { return 0; }\n' > "$tsan_probe/p.c"
if gcc -fsanitize=thread "$tsan_probe/p.c" -o "$tsan_probe/p" && ! "$tsan_probe/p" >/dev/null 2>&1; then
  RUN_PREFIX="setarch $(uname -m) -R"
fi
rm -rf "$tsan_probe"
run_suite thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIDIPLUGIN_TSAN=ON -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc

# The plugin's sources compiled for both kinds of Mac (arm64-apple-macos11, x86_64-apple-macos10.9)
# and for arm64 Linux, warnings as errors; nothing of macOS itself is here to link against.
echo "=== arm64 and macOS compile check"
"$root/scripts/check_arm64.sh"

# Against a real macOS SDK, when one is named: every plugin source through the frameworks branch
# of the seams, both slices linked and joined, the exports and the weak CoreMIDI import checked.
echo "=== macOS SDK build"
if [ -n "${MACOS_SDK:-}" ]; then
  "$root/scripts/check_macos.sh" "$MACOS_SDK"
else
  echo "skipped: set MACOS_SDK to the path of a macOS SDK (11 or later) to run it"
fi

# The code that takes bytes from outside (the plugin's thru record decoder, the stand-in's MIDI
# stream parser and thru router) under libFuzzer for a bounded time, all targets at once; any
# crash, sanitizer report or failed check fails the run. FUZZ_SECONDS sets the time per target.
fuzz_cxx=clang++; fuzz_cc=clang
if command -v clang++-14 >/dev/null && command -v clang-14 >/dev/null; then
  fuzz_cxx=clang++-14; fuzz_cc=clang-14  # the libFuzzer runtime installed is clang 14's
fi
echo "=== fuzz build"
cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIDIPLUGIN_FUZZ=ON \
  -DCMAKE_CXX_COMPILER="$fuzz_cxx" -DCMAKE_C_COMPILER="$fuzz_cc" >/dev/null
cmake --build "$root/build/fuzz" -j "$jobs" --target fuzz_targets
echo "=== fuzz runs"
"$root/fuzz/run.sh" "$root/build/fuzz" "${FUZZ_SECONDS:-20}"

echo "All test runs passed."
