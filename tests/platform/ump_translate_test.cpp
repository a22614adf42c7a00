// The stand-in's translation: the scaling document's published values, and tables of
// translations both ways between MIDI 1.0 bytes, MIDI 1.0 messages in UMP and MIDI 2.0.
#include "pf/ump_translate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UInt8>;
using Words = std::vector<UInt32>;
using pf::ump::ScaleDown;
using pf::ump::ScaleUp;

// Every word prints as exactly eight digits and a space, so two strings are equal only if the word
// lists are, and a failed comparison shows whole packets in hex instead of decimal numbers.
std::string Hex(const Words& w) {
  std::string s;
  // Eight digits, the space and the terminating zero take 10 of the 12 bytes.
  char b[12];
  for (UInt32 x : w) {
    std::snprintf(b, sizeof b, "%08X ", x);
    s += b;
  }
  return s;
}

TEST(UmpTranslateTest, ScalingKeepsThePublishedValues) {
  struct Row {
    UInt32 value;
    unsigned from, to;
    UInt32 up;
  };
  // Up to the center value, scaling up is a plain left shift: 0x01 from 7 to 16 bits is 1 << 9 =
  // 0x0200. Above the center, the bits below the top one are repeated into the space the shift
  // opened, so that the maximum reaches all ones: 0x41 << 9 = 0x8200, and its low six bits 000001
  // moved up by 3 add 8, giving 0x8208. Equal widths leave the value alone.
  const Row rows[] = {
      {0x00, 7, 16, 0x0000},        {0x40, 7, 16, 0x8000},        {0x7F, 7, 16, 0xFFFF},
      {0x41, 7, 16, 0x8208},        {0x01, 7, 16, 0x0200},        {0x00, 7, 32, 0x00000000},
      {0x40, 7, 32, 0x80000000},    {0x7F, 7, 32, 0xFFFFFFFF},    {0x2000, 14, 32, 0x80000000},
      {0x3FFF, 14, 32, 0xFFFFFFFF}, {0x0001, 14, 32, 0x00040000}, {0x7F, 7, 7, 0x7F},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ScaleUp(r.value, r.from, r.to), r.up) << r.value << " " << r.from << "->" << r.to;
    // Down is a plain shift, and it undoes up.
    EXPECT_EQ(ScaleDown(r.up, r.to, r.from), r.value) << r.value;
  }
  EXPECT_EQ(ScaleDown(0xFFFF, 16, 7), 0x7Fu);
  // Scaling down cuts bits off and does not round: 0x01FF is the largest 16-bit value whose top
  // seven bits are all zero. The velocity row in MessagesBecomeBytes uses the same number.
  EXPECT_EQ(ScaleDown(0x01FF, 16, 7), 0x00u);
  // Every 7-bit value round-trips through 16 and 32 bits, and up keeps the order.
  for (UInt32 v = 0; v < 128; ++v) {
    EXPECT_EQ(ScaleDown(ScaleUp(v, 7, 32), 32, 7), v);
    // The values are unsigned, so v - 1 at zero would wrap round to 0xFFFFFFFF.
    if (v > 0) {
      EXPECT_GT(ScaleUp(v, 7, 16), ScaleUp(v - 1, 7, 16));
    }
  }
}

TEST(UmpTranslateTest, BytesBecomeMessagesOfEitherProtocol) {
  // A MIDI 2.0 note-on carries its 16-bit velocity in the upper half of the second word, with the
  // attribute data, zero here, below it. 100 is 0x64 and scales to 0xC924, so the word is
  // 0xC9240000.
  const UInt32 v100 = ScaleUp(100, 7, 16) << 16;
  struct Row {
    const char* what;
    Bytes in;
    Words midi1, midi2;
  };
  // A first word of 0x2... is a MIDI 1.0 channel message, 0x1... a system message, 0x3... sysex
  // and 0x4... a two-word MIDI 2.0 message. In 0x40C20001 the last bit marks the bank as valid;
  // the next word, 0x05000102, holds program 5 and bank bytes 1 and 2. In sysex the third digit is
  // the position (0 complete, 1 start, 2 continue, 3 end) and the fourth the byte count, so 13
  // data bytes split into 6, 6 and 1: 0x3016, 0x3026, 0x3031.
  const std::vector<Row> rows = {
      {"note-on", {0x91, 0x3C, 0x64}, {0x20913C64}, {0x40913C00, v100}},
      {"velocity 0: note-off of 0x8000 in MIDI 2.0, kept in MIDI 1.0",
       {0x90, 0x3C, 0x00},
       {0x20903C00},
       {0x40803C00, 0x80000000}},
      {"running status",
       {0x90, 0x3C, 0x64, 0x3E, 0x64},
       {0x20903C64, 0x20903E64},
       {0x40903C00, v100, 0x40903E00, v100}},
      {"program change, no bank", {0xC2, 0x05}, {0x20C20500}, {0x40C20000, 0x05000000}},
      {"bank select then program change",
       {0xB2, 0x00, 0x01, 0xB2, 0x20, 0x02, 0xC2, 0x05},
       {0x20B20001, 0x20B22002, 0x20C20500},
       {0x40C20001, 0x05000102}},
      {"channel pressure and pitch bend",
       {0xD0, 0x7F, 0xE0, 0x00, 0x40},
       {0x20D07F00, 0x20E00040},
       {0x40D00000, 0xFFFFFFFF, 0x40E00000, 0x80000000}},
      {"poly pressure", {0xA0, 0x3C, 0x40}, {0x20A03C40}, {0x40A03C00, 0x80000000}},
      {"real time inside a message",
       {0x90, 0x3C, 0xF8, 0x64},
       {0x10F80000, 0x20903C64},
       {0x10F80000, 0x40903C00, v100}},
      {"system common",
       {0xF2, 0x01, 0x02, 0xF1, 0x33, 0xF3, 0x04, 0xF6},
       {0x10F20102, 0x10F13300, 0x10F30400, 0x10F60000},
       {0x10F20102, 0x10F13300, 0x10F30400, 0x10F60000}},
      {"system common ends running status",
       {0x90, 0x3C, 0x64, 0xF6, 0x3E, 0x64},
       {0x20903C64, 0x10F60000},
       {0x40903C00, v100, 0x10F60000}},
      {"stray data, undefined statuses, a message cut short",
       {0x01, 0xF4, 0xF5, 0xF9, 0xFD, 0xF7, 0x90, 0x3C},
       {},
       {}},
      {"short sysex: one complete packet",
       {0xF0, 0x7E, 0x01, 0xF7},
       {0x30027E01, 0x00000000},
       {0x30027E01, 0x00000000}},
      {"long sysex: start, continue, end",
       {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xF7},
       {0x30160102, 0x03040506, 0x30260708, 0x090A0B0C, 0x30310D00, 0x00000000},
       {0x30160102, 0x03040506, 0x30260708, 0x090A0B0C, 0x30310D00, 0x00000000}},
      {"real time inside sysex goes out at once (our choice)",
       {0xF0, 1, 2, 0xF8, 3, 0xF7},
       {0x10F80000, 0x30030102, 0x03000000},
       {0x10F80000, 0x30030102, 0x03000000}},
      {"sysex ended by a status byte (our choice: closed there)",
       {0xF0, 1, 2, 0x90, 0x3C, 0x64},
       {0x30020102, 0x00000000, 0x20903C64},
       {0x30020102, 0x00000000, 0x40903C00, v100}},
  };
  // The same bytes go through both protocols, since one may merge or rewrite what the other passes
  // on: bank selects stay separate messages in MIDI 1.0 but are folded into the program change in
  // MIDI 2.0.
  for (const Row& r : rows) {
    EXPECT_EQ(Hex(pf::ump::MIDI1BytesToUMP(r.in.data(), r.in.size(), kMIDIProtocol_1_0)),
              Hex(r.midi1))
        << r.what;
    EXPECT_EQ(Hex(pf::ump::MIDI1BytesToUMP(r.in.data(), r.in.size(), kMIDIProtocol_2_0)),
              Hex(r.midi2))
        << r.what;
  }
  // A group of its own, and no protocol but the two.
  const Bytes on = {0x90, 0x3C, 0x64};
  // The group is the low digit of the first byte, so group 5 turns 0x20 into 0x25. The rows above
  // leave the argument out and get group 0.
  EXPECT_EQ(pf::ump::MIDI1BytesToUMP(on.data(), 3, kMIDIProtocol_1_0, 5), Words{0x25903C64});
  EXPECT_TRUE(pf::ump::MIDI1BytesToUMP(on.data(), 3, static_cast<MIDIProtocolID>(3)).empty());
}

// RPN and NRPN: a data entry MSB is sent on by its LSB, the next MSB or a new selection; one
// left waiting at the end of the packet goes with LSB 0 (our choice), and a later LSB sends the
// complete value again.
TEST(UmpTranslateTest, ParameterNumbersBecomeControllers) {
  // The two data entry bytes form one 14-bit value before scaling: MSB 0x40 << 7 is 0x2000, and
  // the LSB adds 5. Scaling each byte separately would give a different result.
  const UInt32 fine = ScaleUp(0x2000 | 0x05, 14, 32);
  struct Row {
    const char* what;
    Bytes in;
    Words midi2;
  };
  // In the first word, status 2 is a registered and 3 an assignable controller, followed by the
  // channel and the two selection bytes: 0x40331122 is NRPN 0x11/0x22 on channel digit 3. The
  // sensitivity row shifts by 25 because the MSB moves up 7 bits within the 14-bit value and 18
  // more to reach 32 bits. After the null selection no parameter is selected, so data entry comes
  // out as plain controller 6 again.
  const std::vector<Row> rows = {
      {"RPN 0/1 (fine tuning): MSB then LSB, min-center-max",
       {0xB1, 101, 0, 0xB1, 100, 1, 0xB1, 6, 0x40, 0xB1, 38, 0x05},
       {0x40210001, fine}},
      {"pitch bend sensitivity is zero-extended",
       {0xB0, 101, 0, 0xB0, 100, 0, 0xB0, 6, 0x0C, 0xB0, 38, 0x00},
       {0x40200000, 0x0Cu << 25}},
      {"MSB alone: sent at the end of the packet",
       {0xB0, 101, 0, 0xB0, 100, 1, 0xB0, 6, 0x40},
       {0x40200001, 0x80000000}},
      {"MSB, MSB: the first is sent on by the second",
       {0xB0, 101, 0, 0xB0, 100, 1, 0xB0, 6, 0x40, 0xB0, 6, 0x7F},
       {0x40200001, 0x80000000, 0x40200001, ScaleUp(0x7F << 7, 14, 32)}},
      {"a new selection sends the waiting value on",
       {0xB0, 101, 0, 0xB0, 100, 1, 0xB0, 6, 0x40, 0xB0, 101, 0, 0xB0, 100, 2},
       {0x40200001, 0x80000000}},
      {"NRPN becomes an assignable controller",
       {0xB3, 99, 0x11, 0xB3, 98, 0x22, 0xB3, 6, 0x7F, 0xB3, 38, 0x7F},
       {0x40331122, 0xFFFFFFFF}},
      {"data entry without a selection is a control change",
       {0xB0, 6, 0x7F},
       {0x40B00600, 0xFFFFFFFF}},
      {"a waiting value goes at the end of its packet, after what followed it",
       {0xB0, 101, 0, 0xB0, 100, 1, 0xB0, 6, 0x40, 0xF0, 0x01, 0xF7},
       {0x30010100, 0, 0x40200001, 0x80000000}},
      {"the null selection ends it",
       {0xB0, 101, 127, 0xB0, 100, 127, 0xB0, 6, 0x00},
       {0x40B00600, 0x00000000}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(Hex(pf::ump::MIDI1BytesToUMP(r.in.data(), r.in.size(), kMIDIProtocol_2_0)),
              Hex(r.midi2))
        << r.what;
}

TEST(UmpTranslateTest, MessagesBecomeBytes) {
  struct Row {
    const char* what;
    Words in;
    Bytes out;
  };
  // Values lose their low bits on the way down: 0x12345678 >> 25 is 9. Velocity 0x01FF would
  // become 0, which MIDI 1.0 receivers take as a note-off, hence the 1. Without the bank-valid
  // bit, the bank bytes 0x0102 are ignored. The malformed sysex packets claim seven bytes where
  // six fit, and use position 4, which does not exist. In the last row the second message lacks
  // its second word, and the complete one before it is still translated.
  const std::vector<Row> rows = {
      {"MIDI 1.0 messages as they are",
       {0x20913C64, 0x10F80000, 0x10F20102},
       {0x91, 0x3C, 0x64, 0xF8, 0xF2, 0x01, 0x02}},
      {"a note-on of velocity 0 stays (a translation, not a path)",
       {0x20903C00},
       {0x90, 0x3C, 0x00}},
      {"MIDI 2.0 scaled down",
       {0x40903C00, 0xFFFF0000, 0x40B00100, 0x12345678},
       {0x90, 0x3C, 0x7F, 0xB0, 0x01, 0x09}},
      {"a MIDI 2.0 note-on velocity that scales to 0 becomes 1",
       {0x40903C00, 0x01FF0000},
       {0x90, 0x3C, 0x01}},
      {"note-off of velocity 0x8000", {0x40803C00, 0x80000000}, {0x80, 0x3C, 0x40}},
      {"program change with its bank",
       {0x40C20001, 0x05000102},
       {0xB2, 0x00, 0x01, 0xB2, 0x20, 0x02, 0xC2, 0x05}},
      {"program change without", {0x40C20000, 0x05000102}, {0xC2, 0x05}},
      {"registered controller",
       {0x40210001, ScaleUp(0x2005, 14, 32)},
       {0xB1, 101, 0, 0xB1, 100, 1, 0xB1, 6, 0x40, 0xB1, 38, 0x05}},
      {"assignable controller",
       {0x40331122, 0xFFFFFFFF},
       {0xB3, 99, 0x11, 0xB3, 98, 0x22, 0xB3, 6, 0x7F, 0xB3, 38, 0x7F}},
      {"pitch bend and pressure",
       {0x40E00000, 0x80000000, 0x40D00000, 0xFFFFFFFF},
       {0xE0, 0x00, 0x40, 0xD0, 0x7F}},
      {"no MIDI 1.0 form: per-note controllers, per-note pitch bend, relative, management",
       {0x40003C01, 1, 0x40103C01, 1, 0x40603C00, 1, 0x40400000, 1, 0x40F03C00, 0},
       {}},
      {"utility, data 128, unknown types: nothing",
       {0x00000000, 0x50000000, 0, 0, 0, 0x60000000},
       {}},
      {"sysex packets",
       {0x30160102, 0x03040506, 0x30310D00, 0},
       {0xF0, 1, 2, 3, 4, 5, 6, 13, 0xF7}},
      {"malformed sysex (our choice: dropped)", {0x30070102, 0x03040506, 0x30410D00, 0}, {}},
      {"system status that is no message", {0x10F00000, 0x10F40000, 0x10F90000}, {}},
      {"a message cut short at the end", {0x20903C64, 0x40903C00}, {0x90, 0x3C, 0x64}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(pf::ump::UMPToMIDI1Bytes(r.in.data(), r.in.size()), r.out) << r.what;
  }
}

// The rule check for packet lists: a lone F7 ends a message; mixing it with others breaks it.
TEST(UmpTranslateTest, PacketRulesKnowSysexPortions) {
  struct Row {
    Bytes data;
    bool ok;
  };
  // Several complete messages may share a packet, as the note-on followed by F8 shows, but each
  // needs its own status byte: the last row fails because it relies on running status.
  const Row rows[] = {{{0xF7}, true},
                      {{0x01, 0x02, 0xF7}, true},
                      {{0xF0, 0x01}, true},
                      {{0x90, 0x3C, 0x64, 0xF8}, true},
                      {{0xF7, 0x90, 0x3C, 0x64}, false},
                      {{0xF0, 0x01, 0xF7, 0x90, 0x3C, 0x64}, false},
                      {{0x90, 0x3C}, false},
                      {{0x90, 0x3C, 0x64, 0x3E, 0x64}, false}};
  for (const Row& r : rows) {
    // The list is laid out by hand: a 4-byte packet count, then an 8-byte time stamp and a 2-byte
    // length, so the data starts at offset 14. The buffer ends with the last data byte, and its
    // size is passed along so that the check knows where the bytes stop.
    std::vector<UInt8> buf(4 + 10 + r.data.size());
    buf[0] = 1;
    // Only the low byte of the little-endian length is written, which is enough while a row has
    // fewer than 256 bytes; the packet count above is set the same way.
    buf[4 + 8] = static_cast<UInt8>(r.data.size());
    std::copy(r.data.begin(), r.data.end(), buf.begin() + 14);
    // A null result means that no rule was broken.
    EXPECT_EQ(pf::ump::CheckPacketList(reinterpret_cast<const MIDIPacketList*>(buf.data()),
                                       buf.size()) == nullptr,
              r.ok)
        << int(r.data[0]) << " " << r.data.size();
  }
}

}  // namespace
