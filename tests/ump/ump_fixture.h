// Shared helpers of the MIDI 2.0 tests: messages, memory blocks and event lists as a script makes
// and reads them through the host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/ports_fixture.h"

namespace midi_test {

using Words = std::vector<uint32_t>;
using Bytes = std::vector<uint8_t>;

class UmpTest : public PortsTest {
 protected:
  Value U32(uint32_t v) { return Value::U64(v); }
  Value Block(const Bytes& bytes) { return Value(H().MakeMemoryBlock(bytes)); }

  // A shared member of MidiUMPMessageVKT that must not raise.
  Value Shared(const std::string& method, std::vector<Value> args) {
    host::Result r = H().CallShared("MidiUMPMessageVKT", method, std::move(args));
    EXPECT_FALSE(r.exception.has_value())
        << method << ": " << r.exception->className << " " << r.exception->message;
    return r.value;
  }
  // The words of a message object.
  Words WordsOf(const Obj& m) {
    Words out;
    const int64_t n = Get(m, "WordCount").i;
    for (int64_t i = 0; i < n; ++i) out.push_back(static_cast<uint32_t>(Call(m, "Word", {i}).u));
    return out;
  }
  // The words of every message of an array result, one after another.
  Words WordsOfAll(const Value& array) {
    Words out;
    EXPECT_TRUE(array.o) << "nil array";
    if (!array.o) return out;
    for (const Obj& m : H().ArrayItems(array.o))
      for (uint32_t w : WordsOf(m)) out.push_back(w);
    return out;
  }
  Obj FromWords(const Words& w) {
    Words four = w;
    four.resize(4, 0);
    Obj m = Shared("FromWords", {U32(four[0]), U32(four[1]), U32(four[2]), U32(four[3])}).o;
    EXPECT_TRUE(m);
    return m;
  }
  // ToMIDI1Bytes of a message; nil shows as nullopt-like: *nil set.
  Bytes MIDI1Bytes(const Obj& m, bool* nil) {
    Value v = Call(m, "ToMIDI1Bytes");
    *nil = v.IsNil();
    return v.IsNil() ? Bytes() : H().MemoryBlockBytes(v.o);
  }
  Words Translate(const Bytes& bytes, int protocol, int group = 0) {
    return WordsOfAll(Shared("FromMIDI1Bytes", {Value(group), Block(bytes), Value(protocol)}));
  }

  // An event list of protocol with these messages at these time stamps, each Add accepted.
  Obj EventList(int protocol, const std::vector<std::pair<uint64_t, Words>>& messages) {
    Obj list = Make("MidiEventListVKT");
    EXPECT_FALSE(H().Set(list, "Protocol", Value(protocol)).exception);
    for (const auto& [stamp, words] : messages)
      EXPECT_TRUE(Call(list, "Add", {Value::U64(stamp), Value(FromWords(words))}).b) << stamp;
    return list;
  }
  // Every packet of a list: time stamp and words.
  std::vector<std::pair<uint64_t, Words>> PacketsOf(const Obj& list) {
    std::vector<std::pair<uint64_t, Words>> out;
    const int64_t n = Get(list, "PacketCount").i;
    for (int64_t i = 0; i < n; ++i) {
      Obj p = Call(list, "Packet", {i}).o;
      EXPECT_TRUE(p);
      if (!p) continue;
      Words w;
      const int64_t wc = Get(p, "WordCount").i;
      for (int64_t k = 0; k < wc; ++k) w.push_back(static_cast<uint32_t>(Call(p, "Word", {k}).u));
      out.push_back({Get(p, "TimeStamp").u, w});
    }
    return out;
  }
  // Every message of a list, through Message(index), words one after another.
  Words MessagesOf(const Obj& list) {
    Words out;
    const int64_t n = Get(list, "MessageCount").i;
    for (int64_t i = 0; i < n; ++i)
      for (uint32_t w : WordsOf(Call(list, "Message", {i}).o)) out.push_back(w);
    return out;
  }
};

}  // namespace midi_test
