#!/usr/bin/env bash
# clang-tidy over every source of the plugin's layers (the checks are .clang-tidy's: the static
# analyser's and the bug-prone patterns), with the compile database of the release build given
# as the first argument (build/release by default). Any finding fails; a suppression in the code
# carries its reason on the line of its NOLINT.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
jobs=${JOBS:-$(nproc)}
tidy=clang-tidy
command -v clang-tidy-14 >/dev/null && tidy=clang-tidy-14
if [ ! -f "$build/compile_commands.json" ]; then
  echo "no compile database in $build: configure the release build first" >&2
  exit 2
fi
cd "$root"
files=()
for layer in plugin midi io thru ump smf registration; do
  [ -d "$layer" ] || continue  # a layer that does not exist yet
  for f in "$layer"/*.cpp; do [ -e "$f" ] && files+=("$f"); done
done
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 4 "$tidy" -p "$build" --quiet >"$log" 2>&1 || status=$?
# clang-tidy's own counts of what it did not report are noise here.
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Use -system-headers' "$log" || true
findings=$(grep -c -E '(warning|error): ' "$log" || true)
echo "clang-tidy: ${#files[@]} files, $findings finding(s)"
[ "$status" -eq 0 ] && [ "$findings" -eq 0 ]
