#!/usr/bin/python3
"""The plugin's reading of Standard MIDI Files against two independent readers from Debian.

For every file of a small corpus (the General MIDI files of openttd-openmsx, files made here with
python3-midiutil and abc2midi, and hand-made edge files) the plugin's events (track, tick, bytes)
and track ends, as the demo's `file --events` lists them, must agree with python3-mido's and with
midicsv's, the seconds of each event with mido's, and the demo's Write/Read check must pass.
Nothing is fetched: the tools and files come from Debian (scripts/setup.sh installs them); a
missing one fails the test.

    oracle_test.py DEMO WORKDIR
"""
import glob
import os
import struct
import subprocess
import sys

try:
    import mido
    from midiutil import MIDIFile
except ImportError as e:  # installed by scripts/setup.sh: missing means the setup is broken
    sys.exit("FAIL: %s (apt-get install python3-mido python3-midiutil)" % e)

OPENMSX = "/usr/share/games/openttd/baseset/openmsx"
failures = []


def fail(where, what):
    failures.append("%s: %s" % (where, what))


# --- the corpus ---------------------------------------------------------------------------------

def chunk(kind, body, length=None):
    return kind + struct.pack(">I", len(body) if length is None else length) + bytes(body)


def header(fmt, ntracks, division):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, ntracks, division)


EOT = [0, 0xFF, 0x2F, 0]

# Hand-made files, each with the readers that take it: midicsv invents events for a track without
# an end-of-track, mido cannot time a format 2 or time-code file.
EDGE = {
    # Sysex, an escape, running status across a meta event, tempo and key signature in the second
    # track of format 1, a pitch bend.
    "edge_kinds.mid": (header(1, 2, 96) + chunk(b"MTrk", [
        0, 0xF0, 3, 0x7E, 0x01, 0xF7, 2, 0xF7, 2, 0x10, 0xF7, 0, 0x90, 60, 100,
        0, 0xFF, 0x01, 1, 0x41, 10, 60, 0, 0x81, 0x00, 0xE3, 0x00, 0x40] + EOT) +
        chunk(b"MTrk", [0, 0xFF, 0x59, 2, 0xFD, 1, 12, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40,
                        0x30, 0xFF, 0x58, 4, 6, 3, 24, 8, 0x40, 0xFF, 0x51, 3, 0x03, 0xD0, 0x90,
                        1, 0xC5, 7] + EOT), {"mido", "midicsv", "seconds"}),
    "edge_no_end_of_track.mid": (header(0, 1, 96) + chunk(b"MTrk", [
        0, 0x90, 60, 100, 0x60, 0x80, 60, 0]), {"mido", "seconds"}),
    "edge_format2.mid": (header(2, 2, 96) + chunk(b"MTrk", [
        0, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40, 0x60, 0x90, 60, 1] + EOT) + chunk(b"MTrk", [
            0x30, 0xFF, 0x51, 3, 0x03, 0xD0, 0x90, 0x60, 0x91, 62, 1] + EOT), {"mido", "midicsv"}),
    "edge_timecode.mid": (header(1, 1, 0xE728) + chunk(b"MTrk", [
        0, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0] + EOT), {"mido", "midicsv"}),
    "edge_latin1_text.mid": (header(1, 1, 480) + chunk(b"MTrk", [
        0, 0xFF, 0x03, 4, 0x43, 0xE9, 0x75, 0x72, 0, 0xFF, 0x05, 3, 0xC3, 0xA9, 0x21] + EOT),
        {"mido", "midicsv", "seconds"}),
}

ABC_TUNE = """X:1
T:Oracle reel
M:6/8
L:1/8
Q:1/4=132
K:D
V:1
|:A2d dcd|e2f gfe|"D"d2A "G"B2G|"A"A3- A2z:|
V:2 clef=bass
|:D,3 F,3|A,3 G,3|F,3 G,3|A,6:|
"""


def make_corpus(work):
    files = []
    for name, (data, readers) in EDGE.items():
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        files.append((path, readers))
    # python3-midiutil: three tracks, tempo changes, controllers, program and pitch bend.
    song = MIDIFile(3, adjust_origin=False)
    song.addTempo(0, 0, 100)
    song.addTempo(0, 8, 140)
    song.addTimeSignature(0, 0, 3, 2, 24)
    for track, channel, program in ((1, 0, 40), (2, 9, 0)):
        song.addProgramChange(track, channel, 0, program)
        song.addControllerEvent(track, channel, 0, 7, 90)
        for i in range(24):
            song.addNote(track, channel, 48 + (i * 5) % 24, i * 0.5, 0.75, 40 + i * 3)
    song.addPitchWheelEvent(1, 0, 3.25, 2000)
    song.addPitchWheelEvent(1, 0, 4.0, 0)
    song.addSysEx(1, 1.0, 0x7D, b"\x01\x02\x03")
    path = os.path.join(work, "midiutil_song.mid")
    with open(path, "wb") as f:
        song.writeFile(f)
    files.append((path, {"mido", "midicsv", "seconds"}))
    # abc2midi: a two-voice tune with chords, repeats and a tempo.
    abc = os.path.join(work, "reel.abc")
    with open(abc, "w") as f:
        f.write(ABC_TUNE)
    path = os.path.join(work, "abc_reel.mid")
    subprocess.run(["abc2midi", abc, "-o", path], check=True, capture_output=True)
    files.append((path, {"mido", "midicsv", "seconds"}))
    shipped = sorted(glob.glob(os.path.join(OPENMSX, "*.mid")))
    if not shipped:
        fail(OPENMSX, "no General MIDI files (apt-get install openttd-openmsx)")
    files += [(p, {"mido", "midicsv", "seconds"}) for p in shipped]
    return files


# --- the plugin's listing -----------------------------------------------------------------------

def plugin_listing(demo, path):
    """(events, ends, roundtrip ok): events as (track, tick, seconds or None, bytes)."""
    r = subprocess.run([demo, "file", "--events", path], capture_output=True)
    out = r.stdout.decode("latin-1")
    if r.returncode != 0:
        fail(path, "demo file --events exited with %d: %s %s" %
             (r.returncode, out[-300:], r.stderr.decode("latin-1")[-300:]))
    events, ends, same = [], {}, False
    for line in out.splitlines():
        w = line.split()
        if w[:1] == ["event"]:
            seconds = None if w[3] == "-" else float(w[3])
            events.append((int(w[1]), int(w[2]), seconds, bytes.fromhex(w[4])))
        elif w[:1] == ["end"]:
            ends[int(w[1])] = int(w[2])
        elif line == "round trip: the same events":
            same = True
    if not same:
        fail(path, "Write then Read did not give the same events")
    return events, ends


def normal(b):
    """An event's bytes as both readers can say them: sysex and escape data without the F0/F7
    framing (mido joins both kinds into one), meta as FF, type and data."""
    if b[0] in (0xF0, 0xF7):
        data = b[1:]
        return ("sysex", data[:-1] if data.endswith(b"\xF7") else data)
    return ("bytes", b)


# --- mido ---------------------------------------------------------------------------------------

def mido_meta_bytes(msg):
    raw = bytes(msg.bytes())  # FF, type, length as a variable-length number, data
    i = 2
    while raw[i] & 0x80:
        i += 1
    return raw[:2] + raw[i + 1:]


def mido_events(mid):
    events, ends = [], {}
    for t, track in enumerate(mid.tracks):
        tick = 0
        for msg in track:
            tick += msg.time
            if msg.type == "end_of_track":
                ends[t] = tick
                continue
            if msg.is_meta:
                b = mido_meta_bytes(msg)
            elif msg.type == "sysex":
                b = b"\xF0" + bytes(msg.data)
            else:
                b = bytes(msg.bytes())
            events.append((t, tick, b))
    return events, ends


def check_mido(path, ours, our_ends, seconds):
    try:
        mid = mido.MidiFile(path)
    except Exception as e:
        return fail(path, "mido cannot read it: %s" % e)
    theirs, their_ends = mido_events(mid)
    a = [(t, tick, normal(b)) for t, tick, _, b in ours]
    b = [(t, tick, normal(x)) for t, tick, x in theirs]
    if a != b:
        diff = next(i for i in range(min(len(a), len(b)) + 1)
                    if i >= len(a) or i >= len(b) or a[i] != b[i])
        fail(path, "mido: events differ at %d: ours %s, mido's %s (of %d and %d)" %
             (diff, a[diff] if diff < len(a) else None, b[diff] if diff < len(b) else None,
              len(a), len(b)))
    for t, end in their_ends.items():
        if our_ends.get(t) != end:
            fail(path, "mido: track %d ends at %d, ours at %s" % (t, end, our_ends.get(t)))
    if not seconds:
        return
    # Play order: merged by tick, equal ticks by track then order, as mido merges.
    merged = sorted(ours, key=lambda e: (e[1], e[0]))
    now, timed = 0.0, []
    for msg in mid:
        now += msg.time
        if msg.type != "end_of_track":
            timed.append(now)
    if len(timed) != len(merged):
        return fail(path, "mido plays %d events, ours %d" % (len(timed), len(merged)))
    for (t, tick, s, _), when in zip(merged, timed):
        if s is None or abs(s - when) > 1e-6:
            return fail(path, "mido: track %d tick %d at %.9f s, ours at %s" % (t, tick, when, s))


# --- midicsv ------------------------------------------------------------------------------------

CHANNEL = {"Note_off_c": 0x80, "Note_on_c": 0x90, "Poly_aftertouch_c": 0xA0, "Control_c": 0xB0,
           "Program_c": 0xC0, "Channel_aftertouch_c": 0xD0, "Pitch_bend_c": 0xE0}
META = {"Sequence_number": 0x00, "Text_t": 0x01, "Copyright_t": 0x02, "Title_t": 0x03,
        "Instrument_name_t": 0x04, "Lyric_t": 0x05, "Marker_t": 0x06, "Cue_point_t": 0x07,
        "Channel_prefix": 0x20, "MIDI_port": 0x21, "Tempo": 0x51, "SMPTE_offset": 0x54,
        "Time_signature": 0x58, "Key_signature": 0x59, "Sequencer_specific": 0x7F}


def csv_fields(line):
    """Splits a midicsv line at commas outside quotes."""
    out, cur, quoted = [], "", False
    for ch in line:
        if ch == '"':
            quoted = not quoted
            cur += ch
        elif ch == "," and not quoted:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    out.append(cur.strip())
    return out


def csv_event(w):
    """(kind, value) for one midicsv record: channel events as their bytes, sysex as its data,
    meta as its type (and a tempo's value); None for records that are no event."""
    kind = w[2]
    if kind in CHANNEL:
        status = CHANNEL[kind] | int(w[3])
        if kind == "Pitch_bend_c":
            v = int(w[4])
            return ("bytes", bytes([status, v & 0x7F, v >> 7]))
        return ("bytes", bytes([status] + [int(x) for x in w[4:]]))
    if kind in ("System_exclusive", "System_exclusive_packet"):
        data = bytes(int(x) for x in w[4:])
        return ("sysex", data[:-1] if data.endswith(b"\xF7") else data)
    if kind == "Tempo":
        return ("tempo", int(w[3]))
    if kind in META:
        return ("meta", META[kind])
    if kind == "Unknown_meta_event":
        return ("meta", int(w[3]))
    return None


def our_csv_event(b):
    if b[0] == 0xFF:
        if b[1] == 0x51 and len(b) >= 5:
            return ("tempo", (b[2] << 16) | (b[3] << 8) | b[4])
        return ("meta", b[1])
    return normal(b)


def check_midicsv(path, ours, our_ends):
    r = subprocess.run(["midicsv", path], capture_output=True)
    if r.returncode != 0:
        return fail(path, "midicsv cannot read it: %s" % r.stderr.decode("latin-1"))
    theirs, ends = [], {}
    for line in r.stdout.decode("latin-1").splitlines():
        w = csv_fields(line)
        track, tick = int(w[0]), int(w[1])
        if w[2] == "End_track":
            ends[track - 1] = tick
            continue
        e = csv_event(w)
        if e is not None and track >= 1:
            theirs.append((track - 1, tick, e))
    a = [(t, tick, our_csv_event(b)) for t, tick, _, b in ours]
    if a != theirs:
        diff = next(i for i in range(min(len(a), len(theirs)) + 1)
                    if i >= len(a) or i >= len(theirs) or a[i] != theirs[i])
        fail(path, "midicsv: events differ at %d: ours %s, midicsv's %s" %
             (diff, a[diff] if diff < len(a) else None,
              theirs[diff] if diff < len(theirs) else None))
    if ends != our_ends:
        fail(path, "midicsv: track ends %s, ours %s" % (ends, our_ends))


def main():
    demo, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    for tool in ("midicsv", "abc2midi"):
        if subprocess.run(["sh", "-c", "command -v " + tool], capture_output=True).returncode:
            sys.exit("FAIL: %s is missing (apt-get install %s)" %
                     (tool, "abcmidi" if tool == "abc2midi" else tool))
    corpus = make_corpus(work)
    events = 0
    for path, readers in corpus:
        ours, ends = plugin_listing(demo, path)
        events += len(ours)
        if "mido" in readers:
            check_mido(path, ours, ends, "seconds" in readers)
        if "midicsv" in readers:
            check_midicsv(path, ours, ends)
    for f in failures:
        print("FAIL:", f)
    print("%d files, %d events: %s" % (len(corpus), events, "FAILED" if failures else "all agree"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
