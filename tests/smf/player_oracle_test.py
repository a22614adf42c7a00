#!/usr/bin/python3
"""The player's time stamps on real files against an independent reader from Debian.

Each file (three General MIDI files of openttd-openmsx, and one made here with python3-midiutil
with tempo changes) is played by the demo's `play --stamps` at a tempo scale of 100 to the
loopback bus; every message that comes back must be the one python3-mido plays at that place, with
a time stamp (after the first message's) within one host clock tick of mido's time for it divided
by the scale. A note-on of velocity 0 counts as the note-off a MIDI 1.0 reader may get for it;
after mido's last message only the player's own note-offs and pedal releases may follow. The check
is on time stamps, which are exact: how fast the machine ran does not matter.

    player_oracle_test.py DEMO WORKDIR
"""
import glob
import os
import subprocess
import sys

try:
    import mido
    from midiutil import MIDIFile
except ImportError as e:  # installed by scripts/setup.sh: missing means the setup is broken
    sys.exit("FAIL: %s (apt-get install python3-mido python3-midiutil)" % e)

OPENMSX = "/usr/share/games/openttd/baseset/openmsx"
SCALE = 100.0
# One host tick is at most 125/3 ns; the stamps are rounded to the tick, mido's times are floats.
TOLERANCE_NS = 43


def normal(data):
    b = list(data)
    if len(b) == 3 and b[0] & 0xF0 == 0x90 and b[2] == 0:
        b = [0x80 | (b[0] & 0x0F), b[1], 0x40]
    return " ".join("%02X" % x for x in b)


def expected(path):
    out, at = [], 0.0
    for msg in mido.MidiFile(path):
        at += msg.time
        if msg.is_meta:
            continue
        out.append((at * 1e9 / SCALE, normal(msg.bytes())))
    return out


def played(demo, path):
    run = subprocess.run([demo, "play", "--scale", str(SCALE), "--stamps", path],
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise RuntimeError("demo play exited with %d: %s" % (run.returncode, run.stderr + run.stdout))
    lines = run.stdout.splitlines()
    if "finished" not in lines:
        raise RuntimeError("no Finished event")
    out = []
    for line in lines[1:]:
        if line == "finished":  # what was on its way may still come after it
            continue
        ns, _, hexbytes = line.partition(" ")
        out.append((int(ns), normal(bytes.fromhex(hexbytes))))
    return out


def tempo_file(workdir):
    m = MIDIFile(1, deinterleave=False)
    m.addTempo(0, 0, 120)
    m.addTempo(0, 4, 200)
    m.addTempo(0, 10, 75)
    m.addProgramChange(0, 0, 0, 19)
    for i in range(24):
        m.addNote(0, 0, 48 + i, i * 0.5, 0.4, 90)
    m.addControllerEvent(0, 0, 6, 7, 100)
    path = os.path.join(workdir, "tempos.mid")
    with open(path, "wb") as f:
        m.writeFile(f)
    return path


def main():
    demo, workdir = sys.argv[1], sys.argv[2]
    os.makedirs(workdir, exist_ok=True)
    files = sorted(glob.glob(os.path.join(OPENMSX, "*.mid")), key=os.path.getsize)[:3]
    if len(files) < 3:
        sys.exit("FAIL: the General MIDI files of openttd-openmsx are missing")
    files.append(tempo_file(workdir))
    failures = []
    for path in files:
        name = os.path.basename(path)
        try:
            got = played(demo, path)
        except (RuntimeError, subprocess.TimeoutExpired) as e:
            failures.append("%s: %s" % (name, e))
            continue
        want = expected(path)
        if len(got) < len(want):
            failures.append("%s: %d messages came back, mido plays %d" % (name, len(got), len(want)))
            continue
        base = want[0][0]
        bad = 0
        for i, ((ns, b), (t, w)) in enumerate(zip(got, want)):
            if b != w or abs(ns - (t - base)) > TOLERANCE_NS:
                bad += 1
                if bad <= 5:
                    failures.append("%s: message %d: %s at %d ns, mido: %s at %.1f ns"
                                    % (name, i, b, ns, w, t - base))
        for ns, b in got[len(want):]:
            kind = int(b[:2], 16) & 0xF0
            if not (kind == 0x80 or (kind == 0xB0 and b[3:5] in ("40", "42") and b[6:] == "00")):
                failures.append("%s: after the end: %s" % (name, b))
        print("%s: %d messages, %s" % (name, len(want), "ok" if not bad else "%d differ" % bad))
    for f in failures:
        print("FAIL: " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
