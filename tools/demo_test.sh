#!/usr/bin/env bash
# The demo as a test: the whole show ends with exit 0 and prints its key lines, MIDI first and the
# classes in brief last; usage errors exit with 2 and say why. Every class is registered in full,
# so a member missing or renamed is a failed step (and exit 1). Expected lines leave out the time
# column.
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
expect "MIDI setup, as a script walks it (MidiClientVKT.Init: Lasterror 0)"
expect "A phrase of 15 messages"
expect "Bus 1    ch 1   note-on          key 60 (C4)  velocity 100"
expect "Bus 1    ch 1   cc               controller 74 (brightness)  value 127"
expect "Bus 1    ch 1   pitch-bend       value 16383 (+8191)"
expect "Bus 1    --     sysex            32 bytes  F0 7D 00 01"
expect "request  --     Complete         32 bytes to Bus 1, "
expect "paces to the destination's speed: 3125"
expect "demo in  ch 1   note-off         key 67 (G4)  velocity 0"
expect "demo in  --     sysex            32 bytes  F0 7D 00 01"
expect "demo out ch 1   note-on          key 60 (C4)  velocity 100"
expect "demo out --     sysex            32 bytes  F0 7D 00 01"
expect "ch 10  note-on  key 72 (C5)  velocity 75"
expect "ch 2  note-on  key 76 (E5)  velocity 48"
expect "Create: Lasterror 0"
expect "Find(\"demo.thru\"): 1 connection"
expect "channel map      channel 1 to 10; the others kept"
expect "NoteNumber       add 12"
expect "Velocity         scale 3072 (x0.75)"
expect "Close: Lasterror 0"
expect "Find(\"demo.thru\") again: 0 connections"
# MIDI 2.0 in brief: what a MIDI 2.0 source sends, as sent and scaled down.
expect "MIDI 2.0: a MIDI 2.0 virtual source to a MIDI 2.0 port (as sent) and a MIDI 1.0"
expect "2.0 port   2.0 ch 1  note-on   key 60 (C4)  velocity 49443                40903C00 C1230000"
expect "1.0 port   1.0 ch 1  note-on   key 60 (C4)  velocity 96                   20903C60"
expect "1.0 bytes  90 3C 60 B0 4A 43 E0 00 50 80 3C 40"
expect "A short file: one track built with MidiFileEventVKT's builders, written, read back"
expect "  read back: format 1, 1 track, 10 events, 0.383 s"
expect "Bus 1    ch 1   note-on          key 72 (C5)  velocity 96"
expect "player   --     Finished"
expect "classes, in registration order, with the members each declares"
expect "  class                                  methods  properties  events  constants  shared"
expect "  MIDISysexSendRequestVKT                      2           6       1          0       0"
expect "  MidiClientVKT                               17           0       6         22       1"
expect "also have the members of their superclass MidiObjectVKT."
expect "Every member with its declaration and flags: bash scripts/demo.sh reference"
grep -q "failed" <<<"$out" && fail "a step failed: $(grep failed <<<"$out")"

# MIDI moves before any class is shown: the setup opens the show, the summary closes it, and the
# full class records are left to the reference command.
[[ "$(head -n 1 <<<"$out")" == "MIDI setup, as a script walks it"* ]] ||
  fail "the show does not open with the MIDI setup: $(head -n 1 <<<"$out")"
line_of() {
  grep -nF -- "$1" <<<"$out" | head -n 1 | cut -d: -f1
}
previous=0
for part in "MIDI setup, as a script walks it" "A phrase of 15 messages" \
  "From the virtual source \"demo out\"" "Thru connection from \"Bus 1\"" \
  "classes, in registration order, with the members" "bash scripts/demo.sh reference"; do
  at=$(line_of "$part")
  if [ -z "$at" ] || [ "$at" -le "$previous" ]; then
    fail "the show's parts are out of order at: $part"
  else
    previous=$at
  fi
done
grep -q "^  superclass: " <<<"$out" && fail "the show prints the full class records"
[ "$(tail -n 1 <<<"$out")" = "Every member with its declaration and flags: bash scripts/demo.sh reference" ] ||
  fail "the show does not end by pointing to the reference: $(tail -n 1 <<<"$out")"

# One command: its exit status and a line it must print; a command that succeeds must report no
# failed step either.
runs() {
  local want=$1 expected=$2
  shift 2
  local text
  text=$("$demo" "$@" 2>&1)
  local st=$?
  [ "$st" -eq "$want" ] || fail "demo $* exited with $st, not $want: $text"
  grep -qF -- "$expected" <<<"$text" || fail "demo $* did not print: $expected (printed: $text)"
  if [ "$want" -eq 0 ] && grep -q "failed" <<<"$text"; then
    fail "demo $* said: $(grep "failed" <<<"$text")"
  fi
}

# Usage errors: exit 2 and a message naming the fault.
usage() { runs 2 "$@"; }
usage "unknown command 'frobnicate'" frobnicate
usage "note-on: velocity is missing" send note-on 1 60
usage "channel must be 1..16, not 0" send cc 0 7 127
usage "'x' is not a number" send pb 1 x
usage "pitch-bend: value must be 0..16383, not 16384" send pb 1 16384
usage "sysex: no F7 at the end" send sysex F0 7D 01
usage "unknown message 'note'" send note 1 60 100
usage "send: no messages given" send
usage "no destination 'nowhere'" send --to nowhere cc 1 7 127
usage "send: --protocol needs 1 or 2" send --protocol 3 cc 1 7 127
usage "monitor: --protocol needs 1 or 2" monitor --protocol
usage "ump takes no arguments" ump now
usage "play needs one file" play
usage "play: --scale needs a number above 0" play --scale 0 song.mid

"$demo" help | grep -q "Usage: demo" || fail "help prints no usage"

# The commands that move MIDI.
command_prints() { runs 0 "$@"; }
command_prints "Bus 1    ch 3   program          number 5" send program 3 5
command_prints "demo in  ch 16  note-on          key 61 (C#4)  velocity 1" \
  send --to virtual --spacing 1 on 16 C#4 1 syx F0 01 F7
command_prints "Bus 1    --     sysex            4 bytes  F0 01 02 F7" monitor sysex F0 01 02 F7
# A note-on of velocity 0 comes back as the system's UMP transport returns it.
command_prints "Bus 1    ch 1   note-off         key 60 (C4)  velocity 64" monitor on 1 C4 0
command_prints "Find(\"demo.thru\") again: 0 connections" thru
command_prints "Destinations: 1" list
# MIDI 2.0: the ump command, and send and monitor with MIDI 2.0 ports.
command_prints "2.0 port   2.0 ch 1  cc        controller 74  value 0x87654321            40B04A00 87654321" ump
command_prints "1.0 port   1.0 ch 1  pitch-bend value 10240                               20E00050" ump
command_prints "2.0 port   2.0 ch 1  note-off  key 60 (C4)  velocity 32768                40803C00 80000000" ump
command_prints "FromMIDI1Bytes(0, bytes, 2) gives the same words: yes" ump
command_prints "Bus 1      2.0 ch 1  cc        controller 74  value 0x80000000            40B04A00 80000000" \
  send --protocol 2 cc 1 74 64
command_prints "demo in    2.0 ch 1  note-on   key 60 (C4)  velocity 51492" \
  send --to virtual --protocol 2 note-on 1 C4 100
command_prints "Bus 1      2.0 ch 1  note-off  key 60 (C4)  velocity 32768" \
  monitor --protocol 2 note-on 1 C4 0
# A file of one note, written byte by byte: 96 ticks a quarter, the note half a second long.
smf=$(mktemp)
trap 'rm -f "$smf"' EXIT
printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk\x00\x00\x00\x0c' >"$smf"
printf '\x00\x90\x3c\x64\x60\x80\x3c\x00\x00\xff\x2f\x00' >>"$smf"
command_prints "(format 0, 1 tracks, 0.500 s)" play "$smf"
command_prints "Bus 1    ch 1   note-off         key 60 (C4)  velocity 0" play "$smf"
command_prints "player   --     Finished" play "$smf"
runs 1 "failed: cannot read /nonexistent/file.mid" play /nonexistent/file.mid
# The whole listing: every class record with its members.
command_prints "classes, in registration order" reference
command_prints "  superclass: MidiObjectVKT" reference
command_prints "    CreateDestination(name as CFStringVKT, TargetEndpointObject as MidiEndpointVKT)" reference

# A file's listing: a note of a quarter at 96 ticks a quarter, made here.
mid=$(mktemp)
trap 'rm -f "$mid"' EXIT
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\14\0\220\74\144\140\200\74\0\0\377\57\0' >"$mid"
command_prints "format 0, 96 ticks a quarter, 1 track, 0.500 s" file "$mid"
command_prints "          96       0.500  ch 1  note-off  key 60 (C4)  velocity 0" file "$mid"
command_prints "round trip: the same events" file --events "$mid"
command_prints "event 0 96 0.500000000 803C00" file --events "$mid"
usage "file: give one file" file
runs 1 "Load: Lasterror 7: cannot open /nonexistent.mid: No such file or directory" file /nonexistent.mid

[ "$failures" -eq 0 ] && echo "demo: all checks passed"
exit $((failures > 0))
