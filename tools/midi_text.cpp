/*
 * Turns command words into MIDI bytes and received MIDI bytes back into readable text. For
 * sending, SplitWords cuts a line into words and ParseMessages walks them with one index, looking
 * up a name in the Kinds table, whose argument list says how many words follow and how they become
 * bytes; sysex has its own loop because its length is open. For receiving, Decoder::Feed gathers
 * bytes in pending_ and passes a finished message to Describe. pending_, running_ and needed_
 * carry the state between calls, so the packets of a stream must go to the same decoder in order.
 */
#include "midi_text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace demo {

// Help text only: the parser works from Kinds() and ParseSysex, so a new message or a changed
// range has to be entered here as well.
const char* const kGrammar =
    "Messages (one or more, in order; names are case-insensitive, short forms in brackets):\n"
    "  note-on [on] CH KEY VELOCITY           note-off [off] CH KEY VELOCITY\n"
    "  key-pressure [kp] CH KEY VALUE         channel-pressure [cp] CH VALUE\n"
    "  cc CH CONTROLLER VALUE                 program [pc] CH NUMBER\n"
    "  pitch-bend [pb] CH VALUE               VALUE 0..16383, 8192 is the centre\n"
    "  sysex [syx] F0 XX .. F7                hex bytes, F0 first and F7 last, data 00..7F\n"
    "  clock  start  continue  stop  active-sensing  reset      (real-time, no values)\n"
    "CH is 1..16; KEY, VELOCITY, CONTROLLER, VALUE and NUMBER are 0..127. KEY may be a note\n"
    "name: C4 is 60 (middle C), C#4 or Db4 is 61, C-1 is 0. Numbers are decimal or 0x-hex.\n"
    "Example: note-on 1 C4 100 cc 1 7 127 pb 1 8192 sysex F0 7D 01 F7 note-off 1 C4 0\n";

namespace {

// The cast to unsigned char matters: tolower on a negative char is undefined, and bytes above 7F
// are negative where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Succeeds only if strtol consumes the whole word, so "12x" is refused. The base is chosen by hand
// instead of passing 0, which would read "010" as octal 8; here it is 10. A number too large for
// long comes back clamped to the end of its range, so the callers' range checks still refuse it.
bool ParseInt(const std::string& word, long* out) {
  if (word.empty()) return false;
  const char* begin = word.c_str();
  char* end = nullptr;
  bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
  long v = std::strtol(begin, &end, hex ? 16 : 10);
  if (end == begin || *end != '\0') return false;
  *out = v;
  return true;
}

bool ParseHexByte(const std::string& word, int* out) {
  std::string w = word;
  // The prefix goes before the length check, so "0x7D" counts as two digits. A bare "0x" is too
  // short to be stripped and fails on the 'x'.
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) w = w.substr(2);
  if (w.empty() || w.size() > 2) return false;
  for (char c : w)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  *out = static_cast<int>(std::strtol(w.c_str(), nullptr, 16));
  return true;
}

// C4 = 60; sharps with '#', flats with 'b'; octaves -1..9.
bool ParseNoteName(const std::string& word, long* out) {
  static const int kSemitone[] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  if (word.size() < 2) return false;
  char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(word[0])));
  if (letter < 'a' || letter > 'g') return false;
  int key = kSemitone[letter - 'a'];
  size_t i = 1;
  // Only the second character can be an accidental, which keeps the note B apart from the flat
  // sign: "Bb3" is 11 - 1 + 48 = 58, while "B3" goes straight to its octave and gives 59.
  if (word[i] == '#') {
    ++key;
    ++i;
  } else if (word[i] == 'b') {
    --key;
    ++i;
  }
  long octave;
  // ParseInt would take a hex octave, so "C0x4" is ruled out separately.
  if (!ParseInt(word.substr(i), &octave) || word.find("0x", i) != std::string::npos) return false;
  long v = (octave + 1) * 12 + key;
  if (v < 0 || v > 127) return false;
  *out = v;
  return true;
}

// How an argument word is checked and stored: Channel is merged into the status byte, Key and
// Value7 add one data byte, Bend adds two. Key differs from Value7 in also taking a note name.
enum class Arg { Channel, Key, Value7, Bend };

struct Kind {
  const char* name;
  const char* shortName;  // nullptr: none
  uint8_t status;         // channel messages: the status with channel 0
  // In the order the words are typed, which is also the order the data bytes are appended. The
  // string is the label used in error texts.
  std::vector<std::pair<Arg, const char*>> args;
};

// Built on the first call and kept for the life of the program, so the Kind pointer taken in
// ParseMessages stays valid. Sysex has no row, as it is handled before the lookup.
const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"note-off",
       "off",
       0x80,
       {{Arg::Channel, "channel"}, {Arg::Key, "key"}, {Arg::Value7, "velocity"}}},
      {"note-on",
       "on",
       0x90,
       {{Arg::Channel, "channel"}, {Arg::Key, "key"}, {Arg::Value7, "velocity"}}},
      {"key-pressure",
       "kp",
       0xA0,
       {{Arg::Channel, "channel"}, {Arg::Key, "key"}, {Arg::Value7, "value"}}},
      {"cc",
       nullptr,
       0xB0,
       {{Arg::Channel, "channel"}, {Arg::Value7, "controller"}, {Arg::Value7, "value"}}},
      {"program", "pc", 0xC0, {{Arg::Channel, "channel"}, {Arg::Value7, "number"}}},
      {"channel-pressure", "cp", 0xD0, {{Arg::Channel, "channel"}, {Arg::Value7, "value"}}},
      {"pitch-bend", "pb", 0xE0, {{Arg::Channel, "channel"}, {Arg::Bend, "value"}}},
      {"clock", nullptr, 0xF8, {}},
      {"start", nullptr, 0xFA, {}},
      {"continue", nullptr, 0xFB, {}},
      {"stop", nullptr, 0xFC, {}},
      {"active-sensing", nullptr, 0xFE, {}},
      {"reset", nullptr, 0xFF, {}},
  };
  return kinds;
}

// Returns false so that a caller can set the reason and leave in one statement.
bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// Reads from words[*i] up to and including F7 and leaves *i on the word after it, where the next
// message begins. Running out of words before F7 is an error.
bool ParseSysex(const std::vector<std::string>& words, size_t* i, Message* m, std::string* error) {
  m->bytes.clear();
  for (; *i < words.size(); ++*i) {
    int b;
    if (!ParseHexByte(words[*i], &b)) {
      if (m->bytes.empty()) return Fail(error, "sysex: expected hex bytes starting with F0");
      return Fail(error, "sysex: '" + words[*i] + "' is not a hex byte (and no F7 came before)");
    }
    if (m->bytes.empty() && b != 0xF0)
      return Fail(error, "sysex: the first byte must be F0, not " + Hex({uint8_t(b)}));
    // A second F0 is refused here too. The position counts from 0 at the F0, so in "F0 80 F7" the
    // byte 80 is at position 1.
    if (!m->bytes.empty() && b >= 0x80 && b != 0xF7)
      return Fail(error, "sysex: data byte " + Hex({uint8_t(b)}) + " at position " +
                             std::to_string(m->bytes.size()) + " is above 7F");
    m->bytes.push_back(static_cast<uint8_t>(b));
    m->text += " " + Hex({uint8_t(b)});
    if (b == 0xF7) {
      ++*i;
      return true;
    }
  }
  if (m->bytes.empty()) return Fail(error, "sysex: expected hex bytes starting with F0");
  return Fail(error, "sysex: no F7 at the end");
}

}  // namespace

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string w;
  // The added space ends the last word, so it needs no separate push after the loop.
  for (char c : line + " ") {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      w += c;
    } else if (!w.empty()) {
      words.push_back(w);
      w.clear();
    }
  }
  return words;
}

bool ParseMessages(const std::vector<std::string>& words, std::vector<Message>* messages,
                   std::string* error) {
  size_t i = 0;
  while (i < words.size()) {
    // The index moves past the name at once; the unknown-message error therefore uses words[i -
    // 1], which still has the user's spelling.
    std::string name = Lower(words[i++]);
    Message m;
    m.text = name;
    if (name == "sysex" || name == "syx") {
      m.text = "sysex";
      if (!ParseSysex(words, &i, &m, error)) return false;
      messages->push_back(m);
      continue;
    }
    const Kind* kind = nullptr;
    for (const Kind& k : Kinds())
      if (name == k.name || (k.shortName && name == k.shortName)) kind = &k;
    if (!kind) return Fail(error, "unknown message '" + words[i - 1] + "' (see demo help)");
    // A short form is replaced by the full name, so "on 1 C4 100" gets the text "note-on 1 C4
    // 100". The argument words stay as typed.
    m.text = kind->name;
    m.bytes.push_back(kind->status);
    for (const auto& [arg, what] : kind->args) {
      std::string where = std::string(kind->name) + ": " + what;
      if (i >= words.size()) return Fail(error, where + " is missing");
      const std::string& w = words[i++];
      long v;
      bool number = ParseInt(w, &v);
      // Numbers are tried first, and a note name is accepted only where the table asks for a key.
      if (!number && arg == Arg::Key) number = ParseNoteName(w, &v);
      if (!number) return Fail(error, where + ": '" + w + "' is not a number");
      m.text += " " + w;
      switch (arg) {
        case Arg::Channel:
          if (v < 1 || v > 16) return Fail(error, where + " must be 1..16, not " + w);
          // Channels are 1..16 for the user and 0..15 in the low four bits: note-on for channel 16
          // is 0x90 | 15 = 0x9F.
          m.bytes[0] = static_cast<uint8_t>(kind->status | (v - 1));
          break;
        case Arg::Key:
        case Arg::Value7:
          if (v < 0 || v > 127) return Fail(error, where + " must be 0..127, not " + w);
          m.bytes.push_back(static_cast<uint8_t>(v));
          break;
        case Arg::Bend: {
          if (v < 0 || v > 16383) return Fail(error, where + " must be 0..16383, not " + w);
          // Fourteen bits go out as two 7-bit bytes, low part first: 8192 becomes 00 40, and 16383
          // becomes 7F 7F.
          m.bytes.push_back(static_cast<uint8_t>(v & 0x7F));
          m.bytes.push_back(static_cast<uint8_t>(v >> 7));
          break;
        }
      }
    }
    messages->push_back(m);
  }
  return true;
}

std::string NoteName(int key) {
  static const char* const kNames[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                       "F#", "G",  "G#", "A",  "A#", "B"};
  if (key < 0 || key > 127) return "?";
  // The inverse of ParseNoteName, spelling black keys as sharps: 61 gives remainder 1 and octave
  // 61 / 12 - 1 = 4, so "C#4", even if it was entered as Db4.
  return kNames[key % 12] + std::to_string(key / 12 - 1);
}

std::string Hex(const std::vector<uint8_t>& bytes, size_t limit) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Reached only while bytes remain, so a vector of exactly limit bytes is printed whole,
    // without the dots.
    if (i == limit) return out + " ..";
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    if (i) out += ' ';
    out += buf;
  }
  return out;
}

namespace {

// Length of a message by its status byte, 0 for system exclusive (until F7).
size_t LengthOf(uint8_t status) {
  // The mask joins C0..DF, the two kinds with a single data byte: C5 & E0 is C0, so the length is
  // 2. Other channel messages have two data bytes. The argument must be a status byte, 80 or
  // above.
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
  switch (status) {
    case 0xF0:
      return 0;
    case 0xF1:
    case 0xF3:
      return 2;
    case 0xF2:
      return 3;
    default:
      return 1;
  }
}

const char* ControllerName(int c) {
  switch (c) {
    case 1:
      return "modulation";
    case 7:
      return "volume";
    case 10:
      return "pan";
    case 11:
      return "expression";
    case 64:
      return "sustain";
    case 74:
      return "brightness";
    case 120:
      return "all sound off";
    case 123:
      return "all notes off";
    default:
      return nullptr;
  }
}

// An unfinished message, given up on: its bytes as they came.
Decoder::Decoded Incomplete(const std::vector<uint8_t>& pending) {
  Decoder::Decoded d;
  d.bytes = pending;
  d.name = "incomplete";
  d.values = Hex(pending, 48);
  return d;
}

}  // namespace

// Needs at least one byte, as m[0] is read unchecked; Feed passes either a single byte or a
// gathered message that starts with its status.
Decoder::Decoded Decoder::Describe(const std::vector<uint8_t>& m) const {
  Decoded d;
  d.bytes = m;
  uint8_t s = m[0];
  auto key = [](int k) { return "key " + std::to_string(k) + " (" + NoteName(k) + ")"; };
  if (s < 0x80) {  // a data byte with no status before it
    d.name = "stray-data";
    d.values = Hex(m);
    return d;
  }
  if (s < 0xF0) {
    d.channel = (s & 0x0F) + 1;
    // Absent data bytes read as 0, which keeps the indexing within a short vector.
    int a = m.size() > 1 ? m[1] : 0, b = m.size() > 2 ? m[2] : 0;
    switch (s & 0xF0) {
      case 0x80:
        d.name = "note-off";
        d.values = key(a) + "  velocity " + std::to_string(b);
        break;
      case 0x90:
        d.name = "note-on";
        d.values = key(a) + "  velocity " + std::to_string(b) + (b == 0 ? " (a note-off)" : "");
        break;
      case 0xA0:
        d.name = "key-pressure";
        d.values = key(a) + "  value " + std::to_string(b);
        break;
      case 0xB0: {
        d.name = "cc";
        const char* n = ControllerName(a);
        d.values = "controller " + std::to_string(a) + (n ? std::string(" (") + n + ")" : "") +
                   "  value " + std::to_string(b);
        break;
      }
      case 0xC0:
        d.name = "program";
        d.values = "number " + std::to_string(a);
        break;
      case 0xD0:
        d.name = "channel-pressure";
        d.values = "value " + std::to_string(a);
        break;
      default: {
        d.name = "pitch-bend";
        // Joins the two 7-bit halves, low first, as ParseMessages split them: 00 40 is 0 | (64 <<
        // 7) = 8192, an offset of 0.
        int raw = a | (b << 7);
        int offset = raw - 8192;
        d.values = "value " + std::to_string(raw) +
                   (offset == 0
                        ? std::string(" (centre)")
                        : " (" + std::string(offset > 0 ? "+" : "") + std::to_string(offset) + ")");
        break;
      }
    }
    return d;
  }
  switch (s) {
    case 0xF0:
      d.name = "sysex";
      d.values = std::to_string(m.size()) + " bytes  " + Hex(m, 48);
      break;
    case 0xF1:
      d.name = "mtc-quarter-frame";
      // The one data byte holds two fields: 35 is piece 3 and value 5.
      d.values = "piece " + std::to_string(m.size() > 1 ? m[1] >> 4 : 0) + "  value " +
                 std::to_string(m.size() > 1 ? m[1] & 0x0F : 0);
      break;
    case 0xF2:
      d.name = "song-position";
      d.values = "beat " + std::to_string(m.size() > 2 ? (m[1] | (m[2] << 7)) : 0);
      break;
    case 0xF3:
      d.name = "song-select";
      d.values = "song " + std::to_string(m.size() > 1 ? m[1] : 0);
      break;
    case 0xF6:
      d.name = "tune-request";
      break;
    case 0xF7:
      d.name = "end-of-sysex";
      d.values = "(without a start)";
      break;
    case 0xF8:
      d.name = "clock";
      break;
    case 0xFA:
      d.name = "start";
      break;
    case 0xFB:
      d.name = "continue";
      break;
    case 0xFC:
      d.name = "stop";
      break;
    case 0xFE:
      d.name = "active-sensing";
      break;
    case 0xFF:
      d.name = "reset";
      break;
    default:
      d.name = "undefined";
      d.values = Hex(m);
      break;
  }
  return d;
}

std::vector<Decoder::Decoded> Decoder::Feed(const std::vector<uint8_t>& bytes) {
  std::vector<Decoded> out;
  // Describe copies the bytes into its result, so pending_ can be cleared right after it has been
  // emitted.
  auto emit = [&](const std::vector<uint8_t>& m) { out.push_back(Describe(m)); };
  auto emitPendingAsIncomplete = [&] {
    if (pending_.empty()) return;
    out.push_back(Incomplete(pending_));
    pending_.clear();
  };
  for (uint8_t b : bytes) {
    // Handled before anything else, so neither the pending message nor running status is
    // disturbed.
    if (b >= 0xF8) {  // real-time: may sit inside any other message
      emit({b});
      continue;
    }
    bool inSysex = !pending_.empty() && pending_[0] == 0xF0;
    if (b < 0x80) {
      if (inSysex || (!pending_.empty() && pending_.size() < needed_)) {
        pending_.push_back(b);
      } else if (running_) {
        pending_ = {running_, b};
        needed_ = LengthOf(running_);
      } else {
        emit({b});  // a data byte without a status
        continue;
      }
      // Also checked right after a running-status start, because a two-byte kind such as a program
      // change is already complete there. Sysex is left out, since it ends on F7 and not at a
      // length.
      if (!inSysex && pending_.size() == needed_) {
        emit(pending_);
        pending_.clear();
      }
      continue;
    }
    if (inSysex && b == 0xF7) {
      pending_.push_back(b);
      emit(pending_);
      pending_.clear();
      continue;
    }
    // Any other status byte cuts off what was being gathered, an open sysex included. This must
    // come before needed_ and pending_ are overwritten, or the old bytes would be lost without a
    // trace.
    emitPendingAsIncomplete();
    needed_ = LengthOf(b);
    // A channel status becomes the running one; F0..F7 cancel it, so later data bytes without a
    // status come out as stray-data.
    running_ = b < 0xF0 ? b : 0;
    pending_ = {b};
    if (needed_ == 1) {
      emit(pending_);
      pending_.clear();
    }
  }
  return out;
}

// Clears only the gathered bytes; running_ keeps its value. A second call in a row returns
// nothing.
std::vector<Decoder::Decoded> Decoder::Finish() {
  std::vector<Decoded> out;
  if (!pending_.empty()) {
    out.push_back(Incomplete(pending_));
    pending_.clear();
  }
  return out;
}

}  // namespace demo
