/*
 * Shows MIDI 2.0 traffic through the plugin's event-list classes in three ways: a demonstration, a
 * one-shot send and a listener, each working through an EventSession it makes first. The handlers
 * on the session's ports and destination only record arrivals in heard_ and bytes_, and that needs
 * the main loop to run. So a function connects its readers, sends or plays input, waits with
 * WaitFor or RunUntil, and only then prints through Describe. MIDI 1.0 messages from a caller go
 * through AsMIDI2, either to be sent or to learn how many arrivals to expect. The session's
 * destructor removes handlers and closes objects on every return, early failures included.
 */
#include "ump.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pf/midi_control.h"
#include "session.h"

namespace demo {

using host::Obj;
using host::Value;

namespace {

Value Int(int64_t v) {
  return Value(static_cast<long long>(v));
}

// What a MIDI 2.0 reader printed: where, and the message.
struct Heard {
  // The label given when the reader was made, not a name read from the message; PrintHeard selects
  // by it.
  std::string at;
  Obj message;
};

// An event client with its ports and endpoints, as a script keeps them.
class EventSession {
 public:
  // ok_ becomes true only when the last step, the output port, has succeeded, so each early return
  // leaves Ok() false with the reason in error_. The destructor still runs after such a return,
  // which is why it tests outputPort_ and client_ before closing them.
  explicit EventSession(host::Host& h) : h_(h) {
    client_ = h_.New("MidiEventClientVKT");
    if (!client_) {
      error_ = "no MidiEventClientVKT could be made";
      return;
    }
    h_.Call(client_, "Init", {Name("demo 2.0")});
    if (Status() != 0) {
      error_ = "MidiEventClientVKT.Init: Lasterror " + std::to_string(Status());
      return;
    }
    if (!h_.Call(client_, "ProtocolsAvailable").value.b) {
      error_ = "this system has no MIDI 2.0 (before macOS 11)";
      return;
    }
    outputPort_ = h_.New("MidiPortVKT");
    h_.Call(client_, "CreateOutputPort", {Name("demo 2.0 out port"), Value(outputPort_)});
    ok_ = Status() == 0;
    if (!ok_) error_ = "CreateOutputPort: Lasterror " + std::to_string(Status());
  }
  // The handlers hold this, so they come off before their objects are closed. The event name must
  // match the one given to SetHandler: "ReadEvents" for event ports, "Read" for packet-list ports.
  // The client goes last, after what was made through it, and RunPending then lets queued work
  // finish while the members still exist.
  ~EventSession() {
    for (Obj& p : ports_) {
      h_.ClearHandler(p, p.ClassName() == "MidiEventPortVKT" ? "ReadEvents" : "Read");
      h_.Call(p, "Close");
    }
    for (Obj& e : endpoints_) {
      if (e.ClassName() == "MidiEventEndpointVKT") h_.ClearHandler(e, "ReadEvents");
      h_.Call(e, "Close");
    }
    if (outputPort_) h_.Call(outputPort_, "Close");
    if (client_) h_.Call(client_, "Close");
    h_.RunPending();
  }
  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }
  // Zero means success. The value belongs to the client, so read it straight after the client call
  // it is to judge, before another one can replace it.
  int64_t Status() { return h_.Get(client_, "Lasterror").value.i; }
  Value Name(const char* text) {
    CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    // The wrapper must hold a reference of its own, because the one from CFStringCreateWithCString
    // is given up on the next line while the returned Value is still to be used.
    Obj o = h_.WrapCF("CFStringVKT", s);
    CFRelease(s);
    return Value(o);
  }

  // A port of protocol whose messages are recorded under `label`.
  Obj EventPort(int protocol, const std::string& label) {
    Obj port = h_.New("MidiEventPortVKT");
    h_.Call(client_, "CreateInputPortWithProtocol",
            {Name(label.c_str()), Int(protocol), Value(port)});
    if (Status() != 0) return Obj();
    // The label is captured by copy because the parameter is gone when the event fires. The event
    // list is the second argument; if it is missing, Record gets a nil object and adds nothing.
    h_.SetHandler(port, "ReadEvents", [this, label](const Obj&, const std::vector<Value>& args) {
      Record(label, args.size() > 1 ? args[1].o : Obj());
    });
    ports_.push_back(port);
    return port;
  }
  // A packet-list port (MIDI 1.0 bytes) whose bytes are recorded under `label`.
  Obj BytePort(const std::string& label) {
    Obj port = h_.New("MidiPortVKT");
    h_.Call(client_, "CreateInputPort", {Name(label.c_str()), Value(port)});
    if (Status() != 0) return Obj();
    h_.SetHandler(port, "Read", [this, label](const Obj&, const std::vector<Value>& args) {
      if (args.size() < 2 || !args[1].o) return;
      const int64_t n = h_.Get(args[1].o, "Count").value.i;
      for (int64_t i = 0; i < n; ++i) {
        Obj p = h_.Call(args[1].o, "Item", {Int(i)}).value.o;
        Value s = p ? h_.Get(p, "DataString").value : Value();
        // One entry is added per packet, however many MIDI messages its bytes hold, so the
        // byteReads count of WaitFor is a number of packets.
        if (s.s) {
          const std::string b = s.s.Bytes();
          bytes_.push_back({label, std::vector<uint8_t>(b.begin(), b.end())});
        }
      }
    });
    ports_.push_back(port);
    return port;
  }
  Obj Source(int protocol, const char* name) {
    Obj s = h_.Call(client_, "CreateSourceWithProtocol", {Name(name), Int(protocol)}).value.o;
    if (s) endpoints_.push_back(s);
    return s;
  }
  Obj Destination(int protocol, const char* name, const std::string& label) {
    // A source is returned by the client, but a destination is made here first and handed in. The
    // handler goes on only once the client has accepted it, and a refused one is not kept in
    // endpoints_.
    Obj d = h_.New("MidiEventEndpointVKT");
    h_.Call(client_, "CreateDestinationWithProtocol", {Name(name), Int(protocol), Value(d)});
    if (Status() != 0) return Obj();
    h_.SetHandler(d, "ReadEvents", [this, label](const Obj&, const std::vector<Value>& args) {
      Record(label, args.size() > 1 ? args[1].o : Obj());
    });
    endpoints_.push_back(d);
    return d;
  }
  void Connect(const Obj& port, const Obj& source) {
    h_.Call(port, "ConnectSource", {Value(source)});
  }
  const Obj& Client() const { return client_; }
  const Obj& OutputPort() const { return outputPort_; }

  void Record(const std::string& at, const Obj& list) {
    if (!list) return;
    // The message objects are kept rather than their text, so that ShowUmp can compare their words
    // later as well as print them.
    const int64_t n = h_.Get(list, "MessageCount").value.i;
    for (int64_t i = 0; i < n; ++i)
      heard_.push_back({at, h_.Call(list, "Message", {Int(i)}).value.o});
  }
  // Runs the main loop until count messages have arrived (or 3 s passed).
  bool WaitFor(size_t messages, size_t byteReads) {
    // Both counts are totals since the vectors were last cleared, not further arrivals. The result
    // of RunUntil is not used: RunPending first delivers what is still queued, then the sizes are
    // tested again, so late arrivals count and more than the wanted number is also a success.
    h_.RunUntil([&] { return heard_.size() >= messages && bytes_.size() >= byteReads; },
                std::chrono::seconds(3));
    h_.RunPending();
    return heard_.size() >= messages && bytes_.size() >= byteReads;
  }
  std::vector<Heard> heard_;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> bytes_;

 private:
  host::Host& h_;
  bool ok_ = false;
  std::string error_;
  Obj client_, outputPort_;
  std::vector<Obj> ports_, endpoints_;
};

// A message as a script reads it through the properties, with its words.
std::string Describe(host::Host& h, const Obj& m) {
  if (!m) return "(nil)";
  // Properties may come back signed or as UInt64, each in its own field of Value; reading v.i for
  // an unsigned one would miss the number, so the kind decides.
  auto get = [&](const char* p) {
    Value v = h.Get(m, p).value;
    return v.kind == Value::Kind::UInt64 ? static_cast<int64_t>(v.u) : v.i;
  };
  const int64_t type = get("MessageType"), status = get("Status"), count = get("WordCount");
  std::string words;
  char w[16];
  for (int64_t i = 0; i < count; ++i) {
    std::snprintf(w, sizeof w, "%s%08X", i ? " " : "",
                  static_cast<unsigned>(h.Call(m, "Word", {Int(i)}).value.u));
    words += w;
  }
  char text[160];
  // The high four bits of the status are the kind of message: 0x90 gives 9, a note-on. Channels
  // count from 0 in the message and from 1 in the text, so channel 0 prints as "ch 1".
  const int64_t op = status >> 4, ch = get("Channel") + 1;
  const char* bits = type == 4 ? "2.0" : "1.0";
  if ((type == 2 || type == 4) && (op == 8 || op == 9)) {
    std::snprintf(text, sizeof text, "%s ch %-2lld %-9s key %lld (%s)  velocity %lld", bits,
                  static_cast<long long>(ch), op == 9 ? "note-on" : "note-off",
                  static_cast<long long>(get("Note")),
                  NoteName(static_cast<int>(get("Note"))).c_str(),
                  static_cast<long long>(get("Velocity")));
  } else if (type == 4 && (op == 0xB || op == 0xE)) {
    // Type 4 controller and bend values are 32 bits wide and print as eight hex digits, such as
    // 0xA0000000. The temporary string behind c_str() lives until the snprintf call ends, so the
    // pointer stays valid.
    std::snprintf(text, sizeof text, "%s ch %-2lld %-9s %s%s0x%08llX", bits,
                  static_cast<long long>(ch), op == 0xB ? "cc" : "pitch-bend",
                  op == 0xB ? ("controller " + std::to_string(get("Index"))).c_str() : "",
                  op == 0xB ? "  value " : "value ", static_cast<long long>(get("Value")));
  } else if ((type == 2 || type == 4) && op == 0xB) {
    // Only type 2 gets here, since the branch above has taken type 4 controllers; its small values
    // read better in decimal. The same holds for the pitch-bend branch below.
    std::snprintf(text, sizeof text, "%s ch %-2lld %-9s controller %lld  value %lld", bits,
                  static_cast<long long>(ch), "cc", static_cast<long long>(get("Index")),
                  static_cast<long long>(get("Value")));
  } else if ((type == 2 || type == 4) && op == 0xE) {
    std::snprintf(text, sizeof text, "%s ch %-2lld %-9s value %lld", bits,
                  static_cast<long long>(ch), "pitch-bend", static_cast<long long>(get("Value")));
  } else if (type == 4 && (op == 2 || op == 3)) {
    std::snprintf(text, sizeof text, "%s ch %-2lld %-9s bank %lld index %lld  value %lld", bits,
                  static_cast<long long>(ch), op == 2 ? "rpn" : "nrpn",
                  static_cast<long long>(get("Bank")), static_cast<long long>(get("Index")),
                  static_cast<long long>(get("Value")));
  } else if (type == 2 || type == 4) {
    std::snprintf(text, sizeof text, "%s ch %-2lld status %02llX", bits, static_cast<long long>(ch),
                  static_cast<long long>(status));
  } else {
    std::snprintf(text, sizeof text, "type %lld  status %02llX", static_cast<long long>(type),
                  static_cast<long long>(status));
  }
  char line[240];
  // Padding the text to 62 columns lines up the words of successive messages.
  std::snprintf(line, sizeof line, "%-62s %s", text, words.c_str());
  return line;
}

Obj Build(host::Host& h, const char* method, std::vector<Value> args) {
  return h.CallShared("MidiUMPMessageVKT", method, std::move(args)).value.o;
}

// Returns false so that a bool function can print and leave in one statement; the int functions
// write "return Failed(...), 1" to turn that into an exit code.
bool Failed(const std::string& what) {
  std::printf("  failed: %s\n", what.c_str());
  return false;
}

// Filtering by label groups the output by reader, while heard_ itself is in order of arrival
// across all readers.
void PrintHeard(host::Host& h, const std::vector<Heard>& heard, const std::string& at) {
  for (const Heard& x : heard)
    if (x.at == at) std::printf("    %-10s %s\n", x.at.c_str(), Describe(h, x.message).c_str());
}

// The messages as MIDI 2.0, the way a script translates them.
std::vector<Obj> AsMIDI2(host::Host& h, const std::vector<Message>& messages) {
  // All bytes are joined and translated as one stream, so the number of results need not equal the
  // number of Message entries: ShowUmp passes one entry of 12 bytes and expects four messages.
  // Callers count the results instead. A nil result gives an empty vector.
  std::vector<uint8_t> bytes;
  for (const Message& m : messages) bytes.insert(bytes.end(), m.bytes.begin(), m.bytes.end());
  Value v = h.CallShared("MidiUMPMessageVKT", "FromMIDI1Bytes",
                         {Int(0), Value(h.MakeMemoryBlock(bytes)), Int(2)})
                .value;
  return v.o ? h.ArrayItems(v.o) : std::vector<Obj>();
}

}  // namespace

bool ShowUmp(host::Host& h, bool brief) {
  EventSession s(h);
  if (!s.Ok()) return Failed(s.Error());
  std::printf(
      "%s",
      brief ? "MIDI 2.0: a MIDI 2.0 virtual source to a MIDI 2.0 port (as sent) and a MIDI 1.0\n"
              "port (scaled down):\n"
            : "A MIDI 2.0 virtual source \"demo 2.0 source\" sends an event list of protocol 2:\n");
  Obj source = s.Source(2, "demo 2.0 source");
  Obj port2 = s.EventPort(2, "2.0 port");
  Obj port1 = s.EventPort(1, "1.0 port");
  Obj bytes = s.BytePort("bytes");
  if (!source || !port2 || !port1 || !bytes)
    return Failed("a port or the source: Lasterror " + std::to_string(s.Status()));
  for (const Obj& p : {port2, port1, bytes}) s.Connect(p, source);
  // The values use the full MIDI 2.0 widths, 16 bits for velocity and 32 for controller and bend,
  // so the scaling at the MIDI 1.0 port shows. Describe prints velocity 0xC123 as 49443.
  const std::vector<Obj> sent = {
      Build(h, "NoteOn", {Int(0), Int(0), Int(60), Int(0xC123), Int(0), Int(0)}),
      Build(h, "ControlChange", {Int(0), Int(0), Int(74), Value::U64(0x87654321)}),
      Build(h, "PitchBend", {Int(0), Int(0), Value::U64(0xA0000000)}),
      Build(h, "NoteOff", {Int(0), Int(0), Int(60), Int(0x8000), Int(0), Int(0)}),
  };
  Obj list = h.New("MidiEventListVKT");
  const uint64_t now = h.CallShared("MidiPacketVKT", "CurrentTime").value.u;
  for (const Obj& m : sent) {
    if (!brief) std::printf("    sent       %s\n", Describe(h, m).c_str());
    h.Call(list, "Add", {Value::U64(now), Value(m)});
  }
  h.Call(source, "ReceivedEventList", {Value(list)});
  // The source made this call, so its own Lasterror is read here rather than the client's through
  // Status().
  if (int64_t e = h.Get(source, "Lasterror").value.i)
    return Failed("ReceivedEventList: Lasterror " + std::to_string(e));
  // Four messages at two event ports make eight. For the byte port one packet is enough, because a
  // packet may carry several messages.
  if (!s.WaitFor(2 * sent.size(), 1)) return Failed("not everything arrived");
  if (!brief) std::printf("  What each reader gets, in its own protocol:\n");
  PrintHeard(h, s.heard_, "2.0 port");
  PrintHeard(h, s.heard_, "1.0 port");
  for (const auto& [at, b] : s.bytes_) std::printf("    %-10s %s\n", "1.0 bytes", Hex(b).c_str());
  if (brief) return true;

  // The other way: MIDI 1.0 bytes from hardware, scaled up for the MIDI 2.0 port.
  s.heard_.clear();
  Obj bus;
  const int64_t n = h.Call(s.Client(), "NumberOfSources").value.i;
  for (int64_t i = 0; i < n && !bus; ++i) {
    Obj src = h.Call(s.Client(), "GetSource", {Int(i)}).value.o;
    Value name = src ? h.Get(src, "Name").value : Value();
    if (name.s && name.s.Bytes() == "Bus 1") bus = src;
  }
  if (!bus) return Failed("no source \"Bus 1\"");
  s.Connect(port2, bus);
  // Four messages of three bytes: note-on key 60 velocity 100, controller 74 value 64, pitch bend
  // 0x60 << 7 = 12288 (low seven bits first), and note-on key 60 velocity 0. Hence the wait for 4
  // below.
  const std::vector<uint8_t> played = {0x90, 0x3C, 0x64, 0xB0, 0x4A, 0x40,
                                       0xE0, 0x00, 0x60, 0x90, 0x3C, 0x00};
  std::printf(
      "\nMIDI 1.0 bytes played into \"Bus 1\" as its hardware would send them:\n    %s\n"
      "arrive at the MIDI 2.0 port scaled up (a note-on of velocity 0 is a note-off):\n",
      Hex(played).c_str());
  if (pf::InjectInput(pf::Default().loopbackSource, played) != 0) return Failed("input refused");
  if (!s.WaitFor(4, 0)) return Failed("not everything arrived");
  PrintHeard(h, s.heard_, "2.0 port");
  // A script's own translation gives the same words.
  std::vector<Obj> mine = AsMIDI2(h, {{played, "played"}});
  // Sizes are compared first and "same" guards both loops, so heard_ is never indexed past its
  // end. Two words cover a whole message, as MIDI 2.0 channel voice messages are 64 bits long.
  bool same = mine.size() == s.heard_.size();
  for (size_t i = 0; same && i < mine.size(); ++i)
    for (int64_t k = 0; k < 2; ++k)
      same = same && h.Call(mine[i], "Word", {Int(k)}).value.u ==
                         h.Call(s.heard_[i].message, "Word", {Int(k)}).value.u;
  std::printf("MidiUMPMessageVKT.FromMIDI1Bytes(0, bytes, 2) gives the same words: %s\n",
              same ? "yes" : "no");
  return same || Failed("the translations differ");
}

// Returns 0 on success, 1 when a call or the wait failed and 2 when no destination has the given
// name.
int SendProtocol2(host::Host& h, const std::string& to, const std::vector<Message>& messages) {
  EventSession s(h);
  if (!s.Ok()) return Failed(s.Error()), 1;
  Obj dest = s.Destination(2, "demo in", "demo in");
  // The empty label marks arrivals from the system's sources; when printing, it is replaced by the
  // name the messages were sent to.
  Obj port = s.EventPort(2, "");
  if (!dest || !port) return Failed("a port or the destination"), 1;
  // "virtual" and "demo in" pick this session's own destination at once, so the search below is
  // skipped for them, even if the system lists another of that name.
  Obj target = to == "virtual" || to == "demo in" ? dest : Obj();
  const int64_t n = h.Call(s.Client(), "NumberOfDestinations").value.i;
  for (int64_t i = 0; i < n && !target; ++i) {
    Obj d = h.Call(s.Client(), "GetDestination", {Int(i)}).value.o;
    Value name = d ? h.Get(d, "Name").value : Value();
    if (name.s && name.s.Bytes() == to) target = d;
  }
  if (!target) {
    std::fprintf(stderr, "demo: send: no destination '%s' (see demo list)\n", to.c_str());
    return 2;
  }
  // What comes back from the loopback bus is heard on the port.
  const int64_t sources = h.Call(s.Client(), "NumberOfSources").value.i;
  for (int64_t i = 0; i < sources; ++i)
    s.Connect(port, h.Call(s.Client(), "GetSource", {Int(i)}).value.o);
  std::vector<Obj> sent = AsMIDI2(h, messages);
  std::printf("Sending %zu message%s to \"%s\" as a MIDI 2.0 event list:\n", sent.size(),
              sent.size() == 1 ? "" : "s", to.c_str());
  Obj list = h.New("MidiEventListVKT");
  for (const Obj& m : sent) {
    std::printf("    sent       %s\n", Describe(h, m).c_str());
    // Core MIDI takes a time stamp of 0 as "now", so nothing is scheduled for later.
    h.Call(list, "Add", {Value::U64(0), Value(m)});
  }
  h.Call(s.Client(), "SendEventList", {Value(s.OutputPort()), Value(target), Value(list)});
  if (int64_t e = s.Status()) return Failed("SendEventList: Lasterror " + std::to_string(e)), 1;
  std::printf("What arrives at MIDI 2.0 readers:\n");
  // Only the session's own destination and the loopback bus are sure to return what was sent, so
  // only for them is a missing arrival a failure. For another target the loop just runs 200 ms and
  // whatever was heard is printed.
  const bool comesBack = target == dest || to == "Bus 1";
  if (comesBack && !s.WaitFor(sent.size(), 0)) return Failed("not everything arrived"), 1;
  if (!comesBack) h.RunUntil([] { return false; }, std::chrono::milliseconds(200));
  for (const Heard& x : s.heard_)
    std::printf("    %-10s %s\n", x.at.empty() ? to.c_str() : x.at.c_str(),
                Describe(h, x.message).c_str());
  return 0;
}

// A seconds value of 0 or more is a time limit, which interrupted can cut short. Below 0, the wait
// lasts until the given messages have arrived or, if there are none, until interrupted returns
// true. Arrivals are printed together after the wait, not as they come.
int MonitorProtocol2(host::Host& h, const std::vector<Message>& messages, double seconds,
                     bool (*interrupted)()) {
  EventSession s(h);
  if (!s.Ok()) return Failed(s.Error()), 1;
  Obj dest = s.Destination(2, "demo in", "demo in");
  const int64_t sources = h.Call(s.Client(), "NumberOfSources").value.i;
  std::vector<Obj> ports;
  for (int64_t i = 0; i < sources; ++i) {
    Obj src = h.Call(s.Client(), "GetSource", {Int(i)}).value.o;
    Value name = src ? h.Get(src, "Name").value : Value();
    // Each source gets a port of its own, because the label fixed at creation is what tells the
    // sources apart in the output.
    Obj port = s.EventPort(2, name.s ? name.s.Bytes() : "?");
    if (port) s.Connect(port, src);
  }
  std::printf("Listening with MIDI 2.0 ports to every source and to \"demo in\"%s.\n",
              seconds >= 0       ? ""
              : messages.empty() ? "; Ctrl-C ends"
                                 : "");
  size_t played = 0;
  for (const Message& m : messages) {
    // Input is played only after the ports are connected; earlier it would have no reader here.
    if (pf::InjectInput(pf::Default().loopbackSource, m.bytes) != 0)
      return Failed("input at Bus 1 refused"), 1;
    // Counts translated messages rather than entries, since WaitFor compares this number with the
    // MIDI 2.0 messages recorded.
    played += AsMIDI2(h, {m}).size();
  }
  if (seconds >= 0) {
    // The limit is cut to whole milliseconds: 1.5 seconds gives 1500.
    h.RunUntil(interrupted, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  } else if (messages.empty()) {
    while (!interrupted()) h.RunUntil(interrupted, std::chrono::milliseconds(50));
  } else if (!s.WaitFor(played, 0)) {
    return Failed("only " + std::to_string(s.heard_.size()) + " messages arrived"), 1;
  }
  for (const Heard& x : s.heard_)
    std::printf("    %-10s %s\n", x.at.c_str(), Describe(h, x.message).c_str());
  std::printf("%zu message%s\n", s.heard_.size(), s.heard_.size() == 1 ? "" : "s");
  return 0;
}

}  // namespace demo
