#!/usr/bin/env bash
# Builds the plugin for both kinds of Mac against a real macOS SDK (11 or later), given by path:
# every plugin source compiled through the frameworks branch of the seams for
# arm64-apple-macos11 and x86_64-apple-macos10.9 (warnings as errors, as the macOS build
# compiles them), each slice linked with ld64.lld against the SDK's stubs and the two joined with
# llvm-lipo; then each slice must export _REALPluginMain and nothing else, and import CoreMIDI
# weakly (the plugin loads on a system without it). Nothing of the SDK is copied anywhere: the
# objects and slices go to a temporary folder (or to OUT, when set, for a look at them).
#   scripts/check_macos.sh /path/to/MacOSX11.3.sdk
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 SDK   (the path of a macOS SDK, 11 or later)" >&2
  exit 2
fi
sdk=$(cd "$1" && pwd)
if [ ! -d "$sdk/System/Library/Frameworks/CoreMIDI.framework" ]; then
  echo "$sdk is not a macOS SDK: it has no CoreMIDI framework" >&2
  exit 2
fi
pick() {  # the first of the commands that exists
  for c in "$@"; do
    if command -v "$c" >/dev/null; then
      echo "$c"
      return
    fi
  done
  echo "none of $* is installed (scripts/setup.sh installs them)" >&2
  exit 2
}
cxx=$(pick clang++-14 clang++)
ld=$(pick ld64.lld ld64.lld-14)
lipo=$(pick llvm-lipo llvm-lipo-14)
nm=$(pick llvm-nm-14 llvm-nm)
otool=$(pick llvm-otool-14 llvm-otool)
jobs=${JOBS:-$(nproc)}
out=${OUT:-}
if [ -z "$out" ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
cd "$root"
sources=()
for layer in plugin midi io thru ump smf registration; do
  [ -d "$layer" ] || continue  # a layer that does not exist yet
  for f in "$layer"/*.cpp; do [ -e "$f" ] && sources+=("$f"); done
done
# The flags of the macOS build (cmake/plugin.cmake): hidden visibility, and the deprecated
# read-procedure calls allowed, as they reach back to macOS 10.9.
flags=(-isysroot "$sdk" -stdlib=libc++ -std=c++17 -O2 -DNDEBUG -fPIC -fvisibility=hidden
  -fvisibility-inlines-hidden -Wall -Wextra -Werror -Wno-deprecated-declarations -I.)
failed=0
slices=()
for slice in arm64:11.0 x86_64:10.9; do
  arch=${slice%%:*}
  minimum=${slice#*:}
  target=$arch-apple-macos$minimum
  mkdir -p "$out/$arch"
  echo "--- $target: compiling ${#sources[@]} files (release; debug, checks only)"
  if ! printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -I{} sh -c \
    'f=$1; shift; o=$(echo "$f" | tr / _).o; "$@" -c "$f" -o "'"$out/$arch"'/$o" || { echo "FAILED: $f"; exit 1; }' \
    _ {} "$cxx" -target "$target" "${flags[@]}"; then
    failed=1
    continue
  fi
  # A debug build of a Mac keeps the thread-tag checks (plugin/thread_tags.h, pthread_main_np):
  # the same sources without NDEBUG must compile too.
  if ! printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -I{} sh -c \
    'f=$1; shift; "$@" -fsyntax-only "$f" || { echo "FAILED (debug): $f"; exit 1; }' \
    _ {} "$cxx" -target "$target" "${flags[@]}" -UNDEBUG -O0; then
    failed=1
    continue
  fi
  # The link the macOS build makes: a dylib exporting only the list's symbols, CoreMIDI weak.
  # Two things differ from a Mac's toolchain, and only these: lld 14 does not follow the umbrella
  # CoreServices stub's re-export of CarbonCore (where the clock conversions live), so that stub
  # is named as well; and ___isPlatformVersionAtLeast (behind __builtin_available) comes from the
  # compiler's own runtime, which the clang driver links on a Mac and which is not here, so it
  # alone may stay unresolved. Any other unresolved symbol fails the link.
  dylib="$out/$arch/libmidiplugin.dylib"
  sdk_version=$(sed -n 's/.*"Version"[[:space:]]*:[[:space:]]*"\([0-9.]*\)".*/\1/p' \
    "$sdk/SDKSettings.json" 2>/dev/null | head -1)
  if ! "$ld" -arch "$arch" -dylib -platform_version macos "$minimum" "${sdk_version:-$minimum}" \
    -syslibroot "$sdk" -install_name @rpath/libmidiplugin.dylib \
    -exported_symbols_list cmake/exports.apple -dead_strip \
    -o "$dylib" "$out/$arch"/*.o -lc++ -lSystem \
    -framework CoreFoundation -framework CoreServices -framework CoreText -framework Foundation \
    -weak_framework CoreMIDI \
    "$sdk/System/Library/Frameworks/CoreServices.framework/Frameworks/CarbonCore.framework/CarbonCore.tbd" \
    -U ___isPlatformVersionAtLeast; then
    echo "FAILED: the $arch link"
    failed=1
    continue
  fi
  exports=$("$nm" -gU "$dylib" | awk '{print $NF}' | sort -u | tr '\n' ' ' | sed 's/ $//')
  if [ "$exports" != "_REALPluginMain" ]; then
    echo "FAILED: the $arch slice exports: $exports"
    failed=1
  fi
  # The load command that names CoreMIDI must be the weak one.
  coremidi=$("$otool" -l "$dylib" | awk '/cmd LC_/ {cmd=$2} /name .*CoreMIDI/ {print cmd}')
  if [ "$coremidi" != "LC_LOAD_WEAK_DYLIB" ]; then
    echo "FAILED: the $arch slice loads CoreMIDI with ${coremidi:-no load command}, not weakly"
    failed=1
  fi
  echo "--- $target: linked; exports $exports; CoreMIDI $coremidi"
  slices+=("$dylib")
done
if [ "$failed" -eq 0 ]; then
  "$lipo" -create "${slices[@]}" -output "$out/libmidiplugin.dylib"
  archs=$("$lipo" -archs "$out/libmidiplugin.dylib")
  echo "--- universal: $archs"
  for arch in x86_64 arm64; do
    case " $archs " in
      *" $arch "*) ;;
      *) echo "FAILED: the universal file lacks $arch"; failed=1 ;;
    esac
  done
fi
[ "$failed" -eq 0 ] && echo "macOS SDK build: both slices built and checked"
[ "$failed" -eq 0 ]
