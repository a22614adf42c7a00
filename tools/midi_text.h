// MIDI messages as the demo's command line names them and as it prints them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// One message to send: its bytes and the words that named it.
struct Message {
  std::vector<uint8_t> bytes;
  std::string text;
  bool IsSysex() const { return !bytes.empty() && bytes[0] == 0xF0; }
};

// Parses the message words of the command line (see kGrammar). On a malformed message returns
// false and says why in *error; *messages then holds the messages before it.
bool ParseMessages(const std::vector<std::string>& words, std::vector<Message>* messages,
                   std::string* error);

// The words of a line, split at white space.
std::vector<std::string> SplitWords(const std::string& line);

// The grammar, for help.
extern const char* const kGrammar;

// "C4" for 60 (middle C), "F#3", "C-1" for 0.
std::string NoteName(int key);

// Splits a received byte stream into messages, keeping running status and a system-exclusive
// message that runs over several packets; real-time bytes inside other messages come out on
// their own. One decoder per stream (source).
class Decoder {
 public:
  struct Decoded {
    std::vector<uint8_t> bytes;
    int channel = 0;     // 1..16; 0 for system messages
    std::string name;    // "note-on", "cc", "sysex", ...
    std::string values;  // "key 60 (C4)  velocity 100", hex bytes for sysex
  };
  std::vector<Decoded> Feed(const std::vector<uint8_t>& bytes);
  // What is left over (an unfinished message), as one item named "incomplete"; empty if none.
  std::vector<Decoded> Finish();

 private:
  Decoded Describe(const std::vector<uint8_t>& msg) const;
  std::vector<uint8_t> pending_;  // the message being gathered, status byte first
  uint8_t running_ = 0;           // running status (a channel status byte), 0 for none
  size_t needed_ = 0;             // total length of the pending message; 0 = until F7
};

std::string Hex(const std::vector<uint8_t>& bytes, size_t limit = SIZE_MAX);

}  // namespace demo
