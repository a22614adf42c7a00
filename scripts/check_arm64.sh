#!/usr/bin/env bash
# Compiles the plugin's sources (and the stand-in's) for the processors of both kinds of Mac with
# warnings as errors, without building or running anything: for aarch64 Linux against the
# Debian arm64 cross headers, and for arm64-apple-macos11 / x86_64-apple-macos10.9 with the
# Darwin ABI (signed char, 64-bit long double, the compiler's own processor macros). The Mac
# frameworks are not here, so the Darwin checks read the stand-in's headers through the seams
# (__APPLE__ undefined) and C/C++ headers of Linux; what the macOS SDK itself would say is not
# checked. Needs clang and, for arm64, libc6-dev-arm64-cross and libstdc++-12-dev-arm64-cross.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cross=/usr/aarch64-linux-gnu/include
if [ ! -d "$cross/c++/12" ]; then
  echo "needs libc6-dev-arm64-cross and libstdc++-12-dev-arm64-cross (apt-get install them)" >&2
  exit 2
fi
cxx=${CXX:-clang++}
common=(-std=c++17 -Wall -Wextra -Werror -fsyntax-only -I. -Iplatform/include)
arm=(-DPLATFORM_PACKET_ALIGNMENT=4 -DPLATFORM_TIMEBASE_NUMER=125 -DPLATFORM_TIMEBASE_DENOM=3)
# Darwin targets with Linux C headers: glibc's headers expect what a Linux compiler predefines,
# and clang's Darwin nullability macros collide with glibc's.
darwin=(-U__APPLE__ -D__linux__ -D_GNU_SOURCE -U__nonnull -U__nullable -U__null_unspecified
  -nostdinc++ -nostdlibinc -Wno-stdlibcxx-not-found)
x86=/usr/include
plugin_sources=(plugin/*.cpp midi/*.cpp io/*.cpp thru/*.cpp ump/*.cpp smf/*.cpp registration/*.cpp)
failed=0
check() {
  local what=$1
  shift
  local n=0 bad=0
  for f in "${files[@]}"; do
    n=$((n + 1))
    if ! "$cxx" "$@" "${common[@]}" "$f"; then
      echo "FAILED ($what): $f"
      bad=$((bad + 1))
    fi
  done
  echo "$what: $n files, $bad failed"
  failed=$((failed + bad))
}
files=("${plugin_sources[@]}" platform/src/*.cpp)
check "aarch64-linux-gnu" -target aarch64-linux-gnu "${arm[@]}"
files=("${plugin_sources[@]}")
check "arm64-apple-macos11" -target arm64-apple-macos11 "${darwin[@]}" \
  -isystem "$cross/c++/12" -isystem "$cross/c++/12/aarch64-linux-gnu" -isystem "$cross"
check "x86_64-apple-macos10.9" -target x86_64-apple-macos10.9 "${darwin[@]}" \
  -isystem "$x86/c++/12" -isystem "$x86/x86_64-linux-gnu/c++/12" -isystem "$x86/x86_64-linux-gnu" \
  -isystem "$x86"
[ "$failed" -eq 0 ]
