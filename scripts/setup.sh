#!/usr/bin/env bash
# Shared by every script that builds: make sure the Debian packages the build needs are present.
# As root the missing ones are installed with apt-get; otherwise they are listed and we stop.
set -euo pipefail

# package : a file or command that shows it is installed (a pattern where the path holds a version)
needed=(
  "cmake:/usr/bin/cmake"
  "ninja-build:/usr/bin/ninja"
  "g++:/usr/bin/g++"
  "binutils:/usr/bin/nm"
  "python3:/usr/bin/python3"
  "libgtest-dev:/usr/include/gtest/gtest.h"
  "libgmock-dev:/usr/include/gmock/gmock.h"
  "libbenchmark-dev:/usr/include/benchmark/benchmark.h"
  "clang:/usr/bin/clang++"
  "clang-format:/usr/bin/clang-format*"
  "clang-tidy:/usr/bin/clang-tidy*"
  "lld:/usr/bin/ld64.lld*"
  "llvm:/usr/bin/llvm-lipo*"
  "libc6-dev-arm64-cross:/usr/aarch64-linux-gnu/include/stdio.h"
  "libstdc++-12-dev-arm64-cross:/usr/aarch64-linux-gnu/include/c++/12/vector"
  "libclang-rt-14-dev:/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-$(uname -m).a"
  # The MIDI file tests: two independent readers, General MIDI files, and two tools that make files.
  "python3-mido:/usr/lib/python3/dist-packages/mido/__init__.py"
  "midicsv:/usr/bin/midicsv"
  "openttd-openmsx:/usr/share/games/openttd/baseset/openmsx/*.mid"
  "python3-midiutil:/usr/lib/python3/dist-packages/midiutil/__init__.py"
  "abcmidi:/usr/bin/abc2midi"
)

missing=()
for entry in "${needed[@]}"; do
  pkg=${entry%%:*}
  probe=${entry#*:}
  compgen -G "$probe" >/dev/null || missing+=("$pkg")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
  else
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
