#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small meaningful inputs: records and MIDI streams as the platform and the wire
carry them. Run it again after changing a seed; files of other names in the folders (kept
reproducers of faults found) are left alone.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Transform kinds and control types as the platform numbers them.
NONE, FILTER_OUT, MAP_CONTROL, ADD, SCALE, MIN_VALUE, MAX_VALUE, MAP_VALUE = 0, 1, 2, 8, 9, 10, 11, 12
CT_7BIT, CT_14BIT = 0, 1


def record(sources=(), destinations=(), channel_map=None, velocity=(0, 0), notes=(0, 127),
           transforms=None, filters=(0, 0, 0, 0, 0), controls=(), maps=(), num_sources=None,
           num_destinations=None, num_controls=None, num_maps=None, version=0):
    """A thru-connection record: the 204-byte fixed part, control transforms, value maps."""
    def endpoints(entries):
        out = b"".join(struct.pack("<Ii", ref, uid) for ref, uid in entries)
        return out + bytes(8 * (8 - len(entries)))
    transforms = transforms or {}
    names = ("noteNumber", "velocity", "keyPressure", "channelPressure", "programChange",
             "pitchBend")
    b = struct.pack("<II", version, len(sources) if num_sources is None else num_sources)
    b += endpoints(sources)
    b += struct.pack("<I", len(destinations) if num_destinations is None else num_destinations)
    b += endpoints(destinations)
    b += bytes(channel_map if channel_map is not None else range(16))
    b += bytes([velocity[0], velocity[1], notes[0], notes[1]])
    for name in names:
        b += struct.pack("<Hh", *transforms.get(name, (0, 0)))
    b += bytes(filters[:4]) + bytes(3) + bytes(filters[4:5])
    b += struct.pack("<HH", len(controls) if num_controls is None else num_controls,
                     len(maps) if num_maps is None else num_maps)
    b += bytes(8)
    assert len(b) == 204
    for ctype, remapped, number, transform, param in controls:
        b += struct.pack("<BBHHh", ctype, remapped, number, transform, param)
    for m in maps:
        assert len(m) == 128
        b += bytes(m)
    return b


def pieces(*chunks):
    """Stream parser input: each chunk as one length byte and its bytes."""
    out = b""
    for c in chunks:
        assert 0 < len(c) < 255
        out += bytes([len(c)]) + bytes(c)
    return out


def packet_list(packets):
    """A packet list as the platform lays it out: (time stamp, bytes) packets."""
    b = struct.pack("<I", len(packets))
    for stamp, data in packets:
        b += struct.pack("<QH", stamp, len(data)) + bytes(data)
    return b


def shaped_lists(*lists):
    """Router input lists of packets: a length byte per packet, 0 between lists."""
    out = b""
    for i, lst in enumerate(lists):
        if i:
            out += b"\x00"
        out += pieces(*lst)
    return out


def big_packet(size, head, fill, tail):
    """A shaped-list piece for a packet of size bytes: head, the fill byte repeated, tail."""
    return (b"\xff" + struct.pack("<HB", size, len(head)) + bytes(head) + bytes([len(tail)]) +
            bytes(tail) + bytes([fill]))


def raw_lists(*lists):
    return b"".join(struct.pack("<H", len(l)) + l for l in lists)


IDENTITY = list(range(128))
REVERSED = list(range(127, -1, -1))

# ---- the plugin's record decoder: a record as the platform hands it out
full = record(sources=[(0, 1234), (0x00012345, -5)], destinations=[(0x00020001, 77)],
              velocity=(1, 120), notes=(36, 96),
              transforms={"noteNumber": (ADD, 12), "velocity": (SCALE, 0x800),
                          "pitchBend": (ADD, -1), "programChange": (FILTER_OUT, 0)},
              filters=(0, 1, 0, 1, 0),
              controls=[(CT_7BIT, CT_7BIT, 7, FILTER_OUT, 0), (CT_7BIT, CT_7BIT, 1, MAP_CONTROL, 11),
                        (CT_14BIT, CT_14BIT, 70000 & 0xFFFF, ADD, -1)],
              maps=[IDENTITY, REVERSED])
record_seeds = {
    "empty": record(channel_map=[0] * 16, notes=(0, 0)),
    "defaults": record(),
    "full": full,
    "full_odd_length": full + b"\x00",  # one byte more than the counts say, and the debug log on
    "twenty_controls": record(controls=[(CT_7BIT, CT_7BIT, i, ADD, i) for i in range(20)],
                              maps=[REVERSED]),
    "short_of_its_map": record(maps=[IDENTITY])[:-1],
    "counts_beyond_entries": record(sources=[(1, 1)] * 8, num_sources=0xFFFFFFFF,
                                    destinations=[(2, 2)] * 8, num_destinations=9,
                                    channel_map=[0xFF] * 16),
    "fixed_part_cut": record()[:100],
}

# ---- the stand-in's stream parser
parser_seeds = {
    "running_status": pieces([0x90, 0x3C, 0x64, 0x3E, 0x64, 0x3C, 0x00, 0x3E, 0x00]),
    "split_messages": pieces([0x90], [0x40], [0x7F, 0xB0, 0x07], [0x64], [0xE0, 0x00, 0x40]),
    "sysex_across_packets": pieces([0xF0, 0x7E, 0x7F, 0x09], [0x01, 0xF8, 0x02], [0xF7, 0xF8]),
    "system_common": pieces([0xF1, 0x20, 0xF2, 0x00, 0x10, 0xF3, 0x05, 0xF6, 0xF4, 0xF5]),
    "strays_and_cuts": pieces([0x12, 0xF7, 0x80, 0x40, 0xF0, 0x01, 0x02, 0x90, 0x40, 0x40],
                              [0xC0, 0x05, 0x06, 0x90, 0x40, 0xF8, 0x7F, 0xFF]),
}

# ---- the stand-in's thru router: mode byte, record, lists
SHAPED_LISTS = 2
RAW_RECORD = 1
notes_and_more = shaped_lists(
    [[0x90, 0x3C, 0x64], [0x80, 0x3C, 0x40, 0xB0, 0x07, 0x64], [0xE0, 0x00, 0x40, 0xF8]],
    [[0xF0, 0x7E, 0x7F, 0x09, 0x01], [0xF7, 0xC0, 0x05, 0xD0, 0x30, 0xA0, 0x3C, 0x20]])
router_seeds = {
    "transpose": bytes([SHAPED_LISTS]) + record(transforms={"noteNumber": (ADD, 12)}) +
    notes_and_more,
    "filters": bytes([SHAPED_LISTS]) + record(filters=(1, 1, 1, 1, 1)) + shaped_lists(
        [[0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x01, 0x02, 0x03, 0x04, 0xF7], [0xF1, 0x20, 0xF6, 0xFA]],
        [[0xB0, 0x01, 0x02, 0xF8, 0xFC, 0x90, 0x40, 0x40]]),
    "time_code_only": bytes([SHAPED_LISTS]) + record(filters=(0, 1, 0, 0, 0)) + shaped_lists(
        [[0xF0, 0x7F], [0x7F, 0x01], [0x01, 0x00, 0xF7, 0xF0, 0x7F, 0x00, 0x01, 0x02, 0xF7]]),
    "controls_and_maps": bytes([SHAPED_LISTS]) + record(
        transforms={"noteNumber": (MAP_VALUE, 0), "pitchBend": (MAP_VALUE, 1),
                    "velocity": (MAX_VALUE, 100), "channelPressure": (MIN_VALUE, 10)},
        # Add, min and max take 14-bit parameters: 5 << 7 adds 5 to a 7-bit value.
        controls=[(CT_7BIT, CT_7BIT, 7, FILTER_OUT, 0), (CT_7BIT, CT_7BIT, 1, MAP_CONTROL, 11),
                  (CT_7BIT, CT_7BIT, 1, ADD, 5 << 7), (CT_7BIT, CT_7BIT, 2, MAP_VALUE, 1),
                  (CT_7BIT, CT_7BIT, 3, SCALE, 0x2000), (CT_7BIT, CT_7BIT, 3, MAX_VALUE, 100 << 7)],
        maps=[REVERSED, [255] * 128]) + notes_and_more + b"\x00" + pieces(
            [0xB0, 0x07, 0x10, 0x01, 0x7F, 0x02, 0x05, 0x03, 0x70, 0xE0, 0x7F, 0x7F]),
    "channels_and_ranges": bytes([SHAPED_LISTS]) + record(
        channel_map=[0xFF, 15, 16] + list(range(3, 16)), velocity=(10, 100), notes=(96, 36)) +
    shaped_lists([[0x90, 0x20, 0x05, 0x91, 0x30, 0x50, 0x92, 0x30, 0x50, 0x93, 0x50, 0x7F],
                  [0x93, 0x70, 0x50, 0x83, 0x70, 0x00, 0x9F, 0x7F, 0x00]]),
    # Bytes held back while a time code filter looks at a sysex start, then a packet of the
    # largest size: the output packet must split.
    "held_before_full_packet": bytes([SHAPED_LISTS]) + record(filters=(0, 1, 0, 0, 0)) +
    pieces([0xF0, 0x7F]) + big_packet(0xFFFF, [0x01, 0x02], 0x03, [0xF7]),
    # A sysex that nearly fills a packet, then messages that do not fit beside it.
    "message_after_long_sysex": bytes([SHAPED_LISTS]) + record() +
    big_packet(0xFFFF, [0xF0], 0x05, [0xF7, 0x90, 0x40, 0x40, 0xF8, 0xC0, 0x01]),
    "raw_lists": bytes([0]) + record() + raw_lists(
        packet_list([(100, [0x90, 0x40, 0x7F]), (200, [0x80, 0x40, 0x00])]),
        packet_list([(300, [0x90, 0x41]), (400, [0x7F])])[:-3],
        packet_list([])),
    "raw_record": bytes([RAW_RECORD]) + struct.pack("<H", 204) + record() + raw_lists(
        packet_list([(1, [0xF8, 0x90, 0x40, 0x40])])),
    "raw_record_bad_version": bytes([RAW_RECORD]) + struct.pack("<H", 204) + record(version=1),
    "raw_record_wrong_length": bytes([RAW_RECORD | SHAPED_LISTS]) + struct.pack("<H", 205) +
    record() + b"\x00",
}


# The translation target: a mode byte (what, bit 3 for MIDI 2.0, bit 4 for an event list to the
# server), then pieces, words or list bytes.
def words(*ws):
    return b"".join(struct.pack("<I", w) for w in ws)


RPN_FINE = [0xB1, 101, 0, 0xB1, 100, 1, 0xB1, 6, 0x40, 0xB1, 38, 0x05]
MIXED = [0x90, 0x3C, 0x00, 0x90, 0x3C, 0x64, 0x3E, 0x64, 0xB2, 0x00, 0x01, 0xB2, 0x20, 0x02, 0xC2,
         0x05, 0xE0, 0x00, 0x40, 0xF8, 0xF2, 0x01, 0x02]
SYSEX = [0xF0] + list(range(1, 14)) + [0xF7]
V2 = words(0x40903C00, 0xFFFF0000, 0x40B00100, 0x12345678, 0x40C20001, 0x05000102,
           0x40210001, 0x80000000, 0x40603C00, 0x90000000, 0x30160102, 0x03040506, 0x30310D00, 0)
ump_seeds = {
    "bytes_1": bytes([0]) + pieces(MIXED, SYSEX[:8], SYSEX[8:]),
    "bytes_2": bytes([8]) + pieces(MIXED, RPN_FINE[:9], RPN_FINE[9:], SYSEX),
    "words_1": bytes([1]) + words(0x20913C64, 0x10F80000, 0x30160102, 0x03040506, 0x20903C00),
    "words_2": bytes([9]) + V2,
    "raw_list": bytes([2]) + struct.pack("<iIQI", 2, 1, 5, 2) + words(0x40903C00, 0x80000000),
    "adds_2": bytes([11, 0x01, 0x00]) + bytes([0, 2]) + words(0x40903C00, 0x80000000) +
    bytes([1, 1]) + words(0x10F80000) + bytes([1, 2]) + words(0x30060102, 0x03040506),
    "server_bytes": bytes([4]) + pieces(MIXED, RPN_FINE, SYSEX),
    "server_events_2": bytes([4 | 8 | 16]) + V2,
    "server_events_1": bytes([4 | 16]) + words(0x20903C00, 0x20B0077F, 0x10F80000),
}


def smf_header(fmt, ntracks, division):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, ntracks, division)


def smf_chunk(kind, body, length=None):
    return kind + struct.pack(">I", len(body) if length is None else length) + bytes(body)


EOT = [0, 0xFF, 0x2F, 0]
smf_read_seeds = {
    "two_tracks": smf_header(1, 2, 96) +
    smf_chunk(b"MTrk", [0, 0xFF, 0x03, 2, 0x50, 0x6E, 0, 0xFF, 0x51, 3, 7, 0xA1, 0x20] + EOT) +
    smf_chunk(b"XYZW", [1, 2, 3]) +
    smf_chunk(b"MTrk", [0, 0xC0, 5, 0, 0x90, 60, 100, 0x30, 60, 0, 0, 0xF0, 2, 0x7D, 0xF7] + EOT),
    "running_status_across_meta": smf_header(0, 1, 480) +
    smf_chunk(b"MTrk", [0, 0x90, 60, 100, 0, 0xFF, 0x01, 1, 0x78, 0x83, 0x60, 60, 0]),
    "smpte_escape": smf_header(2, 2, 0xE728) +
    smf_chunk(b"MTrk", [0, 0xF0, 3, 0x43, 0x12, 0x00, 0x81, 0, 0xF7, 2, 0x34, 0xF7] + EOT) +
    smf_chunk(b"MTrk", [0x8F, 0xFF, 0xFF, 0x7F, 0xE5, 0, 0x40] + EOT),
    "length_past_the_end": smf_header(1, 1, 96) + smf_chunk(b"MTrk", [0, 0xB0, 7, 100], 4096),
    "tempo_changes": smf_header(1, 1, 24) +
    smf_chunk(b"MTrk", [0, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40, 0x60, 0xFF, 0x51, 3, 0, 0, 1,
                        0x18, 0xFF, 0x58, 4, 6, 3, 24, 8, 0, 0xFF, 0x59, 2, 0xFD, 1] + EOT),
}

smf_record_seeds = {
    "notes_and_sysex": bytes([3, 0x90, 60, 100, 0x42, 0xF0, 0x7D, 0x01, 0x43, 0x02, 0xF8, 0x03,
                              0x82, 0x04, 0xF7]),
    "running_status_and_strays": bytes([7, 0x80, 60, 0, 61, 0, 0xC1, 0x05, 0x44, 0x01, 0xF6, 0xF2,
                                        0x10]),
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


write("thru_record", record_seeds)
write("stream_parser", parser_seeds)
write("thru_router", router_seeds)
write("ump", ump_seeds)

# The translation: a flags byte (group, same time stamps), then MIDI 1.0 bytes that are also read
# as UMP words.
translate_seeds = {
    "notes": bytes([0x03, 0x90, 0x3C, 0x00, 0x3C, 0x7F, 0x80, 0x3C, 0x40]),
    "rpn": bytes([0x10, 0xB0, 0x65, 0x00, 0x64, 0x00, 0x06, 0x02, 0x26, 0x00, 0x06, 0x7F]),
    "nrpn_and_bank": bytes([0x00, 0xB1, 0x63, 0x01, 0x62, 0x02, 0x06, 0x40, 0xB1, 0x00, 0x05,
                            0xB1, 0x20, 0x03, 0xC1, 0x07]),
    "sysex": bytes([0x11, 0xF0]) + bytes(range(1, 14)) + bytes([0xF8, 0xF7, 0xF0, 0x01]),
    "words": struct.pack("<IIIIII", 0x40903C00, 0xC0000000, 0x40210006, 0x12345678, 0x20903C40,
                         0x30160102) + bytes([0x80]),
}
write("ump_translate", translate_seeds)
write("smf_read", smf_read_seeds)
write("smf_record", smf_record_seeds)
