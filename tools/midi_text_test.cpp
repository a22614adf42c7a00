// The demo's message syntax and its reading of received bytes: what a command line makes, what
// it refuses and why, and how a byte stream split over packets comes back as messages.
#include "midi_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace demo {
namespace {

std::vector<std::string> Words(const std::string& line) {
  return SplitWords(line);
}

// A line and the bytes it must give. Joining the messages lets one row cover several, but does not
// check where one ends and the next begins.
struct ParseCase {
  const char* line;
  std::vector<uint8_t> bytes;  // all messages, concatenated
};

// The rows cover short forms, mixed case, hex numbers, both ends of the channel, key and bend
// ranges, and several messages on one line. "G9" is 7 + 10 * 12 = 127, the highest key; the row
// "syx f0 0x01 f7 clock" shows that parsing resumes after F7. An empty line is valid and makes no
// messages.
TEST(MidiTextTest, MessagesMakeTheirBytes) {
  const ParseCase cases[] = {
      {"note-on 1 60 100", {0x90, 60, 100}},
      {"on 16 C4 127", {0x9F, 60, 127}},
      {"NOTE-OFF 2 c#4 0", {0x81, 61, 0}},
      {"off 1 Db4 1", {0x80, 61, 1}},
      {"note-on 1 C-1 1 note-on 1 G9 1", {0x90, 0, 1, 0x90, 127, 1}},
      {"note-on 1 B3 5", {0x90, 59, 5}},
      {"note-on 1 Bb3 5", {0x90, 58, 5}},
      {"cc 1 7 127", {0xB0, 7, 127}},
      {"cc 10 0x7 0x7F", {0xB9, 7, 127}},
      {"program 3 5 pc 3 6", {0xC2, 5, 0xC2, 6}},
      {"key-pressure 1 60 3 kp 1 61 4", {0xA0, 60, 3, 0xA0, 61, 4}},
      {"channel-pressure 4 9 cp 4 10", {0xD3, 9, 0xD3, 10}},
      {"pb 1 8192", {0xE0, 0x00, 0x40}},
      {"pitch-bend 1 0 pb 1 16383", {0xE0, 0, 0, 0xE0, 0x7F, 0x7F}},
      {"sysex F0 7D 01 F7", {0xF0, 0x7D, 0x01, 0xF7}},
      {"syx f0 0x01 f7 clock", {0xF0, 0x01, 0xF7, 0xF8}},
      {"clock start continue stop active-sensing reset", {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<Message> messages;
    std::string error;
    // ASSERT ends the test at the first line that fails to parse, with its error printed, since
    // comparing bytes would then mean little.
    ASSERT_TRUE(ParseMessages(Words(c.line), &messages, &error)) << error;
    std::vector<uint8_t> all;
    for (const auto& m : messages) all.insert(all.end(), m.bytes.begin(), m.bytes.end());
    EXPECT_EQ(all, c.bytes);
  }
}

struct RefusalCase {
  const char* line;
  const char* error;
};

// Words are tried in order and the first problem decides the text. In "sysex F0 01 cc 1 7 1" the
// forgotten F7 shows up as a data byte, because "cc" is itself valid hex, while "on" in the row
// before it is not.
TEST(MidiTextTest, MalformedMessagesAreRefusedWithTheReason) {
  const RefusalCase cases[] = {
      {"note-on 1 60", "note-on: velocity is missing"},
      {"note-on 0 60 1", "note-on: channel must be 1..16, not 0"},
      {"note-on 17 60 1", "note-on: channel must be 1..16, not 17"},
      {"on 1 128 1", "note-on: key must be 0..127, not 128"},
      {"on 1 G#9 1", "note-on: key: 'G#9' is not a number"},
      {"on 1 H4 1", "note-on: key: 'H4' is not a number"},
      {"cc 1 7 -1", "cc: value must be 0..127, not -1"},
      {"cc 1 seven 1", "cc: controller: 'seven' is not a number"},
      {"pb 1 16384", "pitch-bend: value must be 0..16383, not 16384"},
      {"pb 1 -1", "pitch-bend: value must be 0..16383, not -1"},
      {"pb 1 99999999999999999999", "pitch-bend: value must be 0..16383"},
      {"sysex", "sysex: expected hex bytes starting with F0"},
      {"sysex 7D 01 F7", "sysex: the first byte must be F0, not 7D"},
      {"sysex F0 80 F7", "sysex: data byte 80 at position 1 is above 7F"},
      {"sysex F0 01 02", "sysex: no F7 at the end"},
      {"sysex F0 01 on 1 7 1", "sysex: 'on' is not a hex byte (and no F7 came before)"},
      {"sysex F0 01 cc 1 7 1", "sysex: data byte CC at position 2 is above 7F"},
      {"sysex F0 100 F7", "sysex: '100' is not a hex byte"},
      {"note 1 60 100", "unknown message 'note'"},
      {"cc 1 7 1 bogus", "unknown message 'bogus'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<Message> messages;
    std::string error;
    EXPECT_FALSE(ParseMessages(Words(c.line), &messages, &error));
    // A substring match, so a row may give only the start of the message. The overlong pitch-bend
    // row relies on this and stops before the echoed number.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// Flattens a decoded message to one line, so that a plain string comparison covers channel, name
// and values together. The channel is left out when it is 0, and no space trails an empty values
// string.
std::vector<std::string> Lines(const std::vector<Decoder::Decoded>& decoded) {
  std::vector<std::string> out;
  for (const auto& d : decoded)
    out.push_back((d.channel ? std::to_string(d.channel) + " " : "") + d.name +
                  (d.values.empty() ? "" : " " + d.values));
  return out;
}

TEST(MidiTextTest, DecoderFollowsTheStreamAcrossPackets) {
  Decoder d;
  std::vector<std::string> got;
  // Sends the packets through one decoder and collects the lines in arrival order, so state left
  // by one call is tested by the next.
  auto feed = [&](std::vector<uint8_t> bytes) {
    for (auto& l : Lines(d.Feed(bytes))) got.push_back(l);
  };
  feed({0x90, 60});       // a note split over two packets
  feed({100, 64, 0});     // ... and a second one by running status
  feed({0xF0, 0x7D, 1});  // a sysex over three packets, with a clock inside it
  feed({2, 0xF8, 3});
  feed({0xF7});
  feed({0xE0, 0x00, 0x40, 0xC5, 7, 8});  // pitch bend, then two program changes
  feed({0xB0, 7});                       // cut off by a new status
  feed({0xF6, 5});                       // tune request ends running status: 5 is a stray byte
  // The clock stands before the sysex although it arrived inside it: it is emitted at once, while
  // the sysex waits for its F7. Its byte is also absent from the six listed.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "1 note-on key 60 (C4)  velocity 100",
                     "1 note-on key 64 (E4)  velocity 0 (a note-off)",
                     "clock",
                     "sysex 6 bytes  F0 7D 01 02 03 F7",
                     "1 pitch-bend value 8192 (centre)",
                     "6 program number 7",
                     "6 program number 8",
                     "incomplete B0 07",
                     "tune-request",
                     "stray-data 05",
                 }));
  // The stray 5 was emitted on its own, so nothing is pending at this point.
  EXPECT_TRUE(d.Finish().empty());
  // The returned items are ignored; without an F7 the three bytes just stay pending for Finish.
  d.Feed({0xF0, 1, 2});
  EXPECT_EQ(Lines(d.Finish()), std::vector<std::string>{"incomplete F0 01 02"});
}

// One complete message per row, for names and value formats the stream test leaves out. Song
// position 01 01 is 1 + (1 << 7) = 129, and pitch bend 00 00 is 0 - 8192.
TEST(MidiTextTest, DecoderNamesWhatItReads) {
  const std::pair<std::vector<uint8_t>, const char*> cases[] = {
      {{0x80, 0, 0}, "1 note-off key 0 (C-1)  velocity 0"},
      {{0xAF, 127, 9}, "16 key-pressure key 127 (G9)  value 9"},
      {{0xB1, 64, 127}, "2 cc controller 64 (sustain)  value 127"},
      {{0xB1, 3, 1}, "2 cc controller 3  value 1"},
      {{0xD2, 5}, "3 channel-pressure value 5"},
      {{0xE0, 0, 0}, "1 pitch-bend value 0 (-8192)"},
      {{0xE0, 0x7F, 0x7F}, "1 pitch-bend value 16383 (+8191)"},
      {{0xF1, 0x35}, "mtc-quarter-frame piece 3  value 5"},
      {{0xF2, 1, 1}, "song-position beat 129"},
      {{0xF3, 4}, "song-select song 4"},
      {{0xF7}, "end-of-sysex (without a start)"},
      {{0xF4}, "undefined F4"},
      {{0xFF}, "reset"},
  };
  for (const auto& [bytes, line] : cases) {
    // A fresh decoder for each row keeps running status or pending bytes from reaching the next
    // one.
    Decoder d;
    EXPECT_EQ(Lines(d.Feed(bytes)), std::vector<std::string>{line});
  }
}

// With 100 bytes the message passes the 48 that Describe prints, so only the text is cut; the
// bytes field must still hold all of them.
TEST(MidiTextTest, LongSysexIsShortenedInItsLine) {
  std::vector<uint8_t> bytes(100, 0x11);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  Decoder d;
  auto out = d.Feed(bytes);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, bytes);
  // rfind with position 0 can match only at the start, so this is a prefix test. The size in the
  // text counts F0 and F7 too.
  EXPECT_EQ(out[0].values.rfind("100 bytes  F0 11", 0), 0u);
  EXPECT_EQ(out[0].values.substr(out[0].values.size() - 3), " ..");
}

}  // namespace
}  // namespace demo
