#!/usr/bin/env bash
# The demo as a test: the whole show ends with exit 0 and prints its key lines; usage errors exit
# with 2 and say why. Every class is registered in full, so a part of the show that says it is not
# available (a member missing or renamed) fails. Expected lines leave out the time column.
#   demo_test.sh PATH-TO-DEMO
set -uo pipefail
demo=$1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

out=$("$demo" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "the show exited with $status"
expect() {
  grep -qF -- "$1" <<<"$out" || fail "the show did not print: $1"
}
expect "15 classes, in registration order"
expect "MIDI setup, as a script walks it (MidiClientVKT.Init: Lasterror 0)"
expect "A phrase of 15 messages"
if grep -qi "not available" <<<"$out"; then
  fail "a part is not available: $(grep -i "not available" <<<"$out")"
fi
expect "Bus 1    ch 1   note-on          key 60 (C4)  velocity 100"
expect "Bus 1    ch 1   cc               controller 74 (brightness)  value 127"
expect "Bus 1    ch 1   pitch-bend       value 16383 (+8191)"
expect "Bus 1    --     sysex            32 bytes  F0 7D 00 01"
expect "request  --     Complete         32 bytes to Bus 1"
expect "demo in  ch 1   note-off         key 67 (G4)  velocity 0"
expect "demo in  --     sysex            32 bytes  F0 7D 00 01"
expect "ch 10  note-on  key 72 (C5)  velocity 75"
expect "ch 2  note-on  key 76 (E5)  velocity 48"
expect "Create: Lasterror 0"
expect "Find(\"demo.thru\"): 1 connection"
expect "channel map      channel 1 to 10; the others kept"
expect "NoteNumber       add 12"
expect "Velocity         scale 3072 (x0.75)"
expect "Close: Lasterror 0"
expect "Find(\"demo.thru\") again: 0 connections"
grep -q "failed" <<<"$out" && fail "a step failed: $(grep failed <<<"$out")"

# Usage errors: exit 2 and a message naming the fault.
usage() {
  local expected=$1
  shift
  local text
  text=$("$demo" "$@" 2>&1)
  local st=$?
  [ "$st" -eq 2 ] || fail "demo $* exited with $st, not 2"
  grep -qF -- "$expected" <<<"$text" || fail "demo $* did not say: $expected (said: $text)"
}
usage "unknown command 'frobnicate'" frobnicate
usage "note-on: velocity is missing" send note-on 1 60
usage "channel must be 1..16, not 0" send cc 0 7 127
usage "'x' is not a number" send pb 1 x
usage "pitch-bend: value must be 0..16383, not 16384" send pb 1 16384
usage "sysex: no F7 at the end" send sysex F0 7D 01
usage "unknown message 'note'" send note 1 60 100
usage "send: no messages given" send
usage "no destination 'nowhere'" send --to nowhere cc 1 7 127

"$demo" help | grep -q "Usage: demo" || fail "help prints no usage"

# The commands that move MIDI.
command_prints() {
  local expected=$1
  shift
  local text
  text=$("$demo" "$@" 2>&1)
  local st=$?
  [ "$st" -eq 0 ] || fail "demo $* exited with $st: $text"
  grep -qF -- "$expected" <<<"$text" || fail "demo $* did not print: $expected (printed: $text)"
  if grep -qi "not available\|failed" <<<"$text"; then
    fail "demo $* said: $(grep -i "not available\|failed" <<<"$text")"
  fi
}
command_prints "Bus 1    ch 3   program          number 5" send program 3 5
command_prints "demo in  ch 16  note-on          key 61 (C#4)  velocity 1" \
  send --to virtual --spacing 1 on 16 C#4 1 syx F0 01 F7
command_prints "Bus 1    --     sysex            4 bytes  F0 01 02 F7" monitor sysex F0 01 02 F7
command_prints "Find(\"demo.thru\") again: 0 connections" thru

[ "$failures" -eq 0 ] && echo "demo: all checks passed"
exit $((failures > 0))
