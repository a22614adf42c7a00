/*
 * Holds the demo's MIDI client, its two ports and the optional virtual endpoints, and turns what
 * they receive into decoded arrivals. Once the constructor has succeeded, ListenToSources,
 * MakeVirtualDestination and MakeVirtualSource open ways in, and Send and Feed put messages out.
 * The Read handlers lead to OnRead, which decodes per receiver, stores each arrival and passes it
 * on to be printed and to onArrival. Waiting goes through the host's RunUntil, so that events are
 * handled meanwhile. A step that fails returns false and leaves its reason in error_.
 */
#include "session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace demo {

using host::Obj;
using host::Value;

// Looks through the class and then each superclass, so an inherited member counts. An unknown
// class or superclass gives null from FindClass and ends the search with false. Only names are
// compared, and events count like methods, which lets callers ask for Read.
bool Has(host::Host& h, const std::string& className, const std::string& member) {
  for (const host::Host::ClassInfo* c = h.FindClass(className); c;
       c = c->superName.empty() ? nullptr : h.FindClass(c->superName)) {
    for (const auto& m : c->methods)
      if (m.name == member) return true;
    for (const auto& m : c->sharedMethods)
      if (m.name == member) return true;
    for (const auto& p : c->properties)
      if (p.name == member) return true;
    for (const auto& p : c->sharedProperties)
      if (p.name == member) return true;
    for (const auto& e : c->events)
      if (e.name == member) return true;
  }
  return false;
}

const char* const kArrivalHeader = "         time  at       chan   message          values";
const char* const kVirtualSourceName = "demo out";

namespace {

constexpr uint32_t kRawBytes = 0xFFFF;  // a host string of bytes in no text encoding

Value Int(int64_t v) {
  return Value(static_cast<long long>(v));
}

}  // namespace

// ok_ is set as the last step, so each early return leaves a session that is not ok but holds its
// reason and can still be destroyed.
Session::Session(host::Host& h, bool print) : h_(h), print_(print) {
  start_ = CurrentTime();
  // Only what the constructor itself calls is required here. Members for one task are checked by
  // the method that uses them, so a plugin without them can still do the rest.
  const char* needs[][2] = {{"MidiClientVKT", "Init"},
                            {"MidiClientVKT", "CreateInputPort"},
                            {"MidiClientVKT", "CreateOutputPort"}};
  for (const auto& n : needs)
    if (!Has(h_, n[0], n[1])) {
      Lack(std::string(n[0]) + "." + n[1]);
      return;
    }
  client_ = h_.New("MidiClientVKT");
  if (!client_) {
    Fail("no MidiClientVKT could be made");
    return;
  }
  // Each call reports its status in the client's Lasterror.
  auto clientCall = [this](const char* method, std::vector<Value> args) {
    h_.Call(client_, method, std::move(args));
    int64_t e = h_.Get(client_, "Lasterror").value.i;
    return e == 0 ||
           Fail(std::string("MidiClientVKT.") + method + ": Lasterror " + std::to_string(e));
  };
  auto name = [this](CFStringRef text) { return Value(h_.WrapCF("CFStringVKT", text)); };
  outputPort_ = h_.New("MidiPortVKT");
  inputPort_ = h_.New("MidiPortVKT");
  // Init goes first, as the ports are created on a started client. The chain stops at the first
  // failure, so error_ names that one.
  if (!clientCall("Init", {name(CFSTR("demo"))}) ||
      !clientCall("CreateOutputPort", {name(CFSTR("demo out port")), Value(outputPort_)}) ||
      !clientCall("CreateInputPort", {name(CFSTR("demo in port")), Value(inputPort_)}))
    return;
  if (Has(h_, "MidiPortVKT", "Read"))  // else ListenToSources says so
    h_.SetHandler(inputPort_, "Read", [this](const Obj&, const std::vector<Value>& args) {
      std::string from = args.size() > 0 && args[0].o ? NameOf(args[0].o) : "?";
      OnRead(from, args.size() > 1 ? args[1] : Value());
    });
  ok_ = true;
}

// This also runs after a constructor that returned early, so each object is tested before it is
// used.
Session::~Session() {
  // Stop listening first, then let what is already queued arrive while the handlers are still
  // set (it would be delivered anyway), then close what the session made.
  if (inputPort_ && Has(h_, "MidiPortVKT", "DisconnectSource"))
    for (const Obj& s : sources_) h_.Call(inputPort_, "DisconnectSource", {Value(s)});
  h_.RunPending();
  if (virtualSource_) h_.Call(virtualSource_, "Close");
  if (inputPort_) {
    h_.ClearHandler(inputPort_, "Read");
    h_.Call(inputPort_, "Close");
  }
  if (outputPort_) h_.Call(outputPort_, "Close");
  if (virtualDestination_) {
    h_.ClearHandler(virtualDestination_, "Read");
    h_.Call(virtualDestination_, "Close");
  }
  if (client_) h_.Call(client_, "Close");
  h_.RunPending();
}

// Returns false so that a caller can store the reason and give up in one return statement. A later
// failure replaces the text.
bool Session::Fail(const std::string& text) {
  error_ = text;
  return false;
}

bool Session::Lack(const std::string& classAndMember) {
  return Fail("the plugin has no " + classAndMember);
}

// Null is answered first: a virtual endpoint not made yet is null too and would otherwise compare
// equal to o.
std::string Session::NameOf(const Obj& o) {
  if (!o) return "(none)";
  if (o == virtualDestination_) return "demo in";
  if (o == virtualSource_) return kVirtualSourceName;
  Value name = h_.Get(o, "Name").value;
  return name.s ? name.s.Bytes() : std::string("(unnamed)");
}

// If a source fails, those before it stay connected and in sources_, where the destructor finds
// them. Neither this nor MakeVirtualSource checks for a source already connected, so this one
// should run first: a virtual source made earlier would be in the system's list as well.
bool Session::ListenToSources() {
  if (!Has(h_, "MidiPortVKT", "ConnectSource")) return Lack("MidiPortVKT.ConnectSource");
  if (!Has(h_, "MidiPortVKT", "Read")) return Lack("MidiPortVKT.Read event");
  int64_t n = h_.Call(client_, "NumberOfSources").value.i;
  for (int64_t i = 0; i < n; ++i) {
    Obj src = h_.Call(client_, "GetSource", {Int(i)}).value.o;
    if (!src) continue;
    h_.Call(inputPort_, "ConnectSource", {Value(src)});
    if (int64_t e = h_.Get(inputPort_, "Lasterror").value.i)
      return Fail("MidiPortVKT.ConnectSource(" + NameOf(src) + "): Lasterror " + std::to_string(e));
    sources_.push_back(src);
  }
  return !sources_.empty() || Fail("the system has no sources");
}

bool Session::MakeVirtualDestination() {
  if (!Has(h_, "MidiClientVKT", "CreateDestination"))
    return Lack("MidiClientVKT.CreateDestination");
  Obj target = h_.New("MidiEndpointVKT");
  h_.Call(client_, "CreateDestination",
          {Value(h_.WrapCF("CFStringVKT", CFSTR("demo in"))), Value(target)});
  if (int64_t e = h_.Get(client_, "Lasterror").value.i)
    return Fail("MidiClientVKT.CreateDestination: Lasterror " + std::to_string(e));
  // Kept before the next check, so the destructor closes the destination even when that check
  // fails.
  virtualDestination_ = target;
  // Without the event the destination exists but nothing it receives can be shown.
  if (!Has(h_, "MidiEndpointVKT", "Read")) return Lack("MidiEndpointVKT.Read event");
  h_.SetHandler(virtualDestination_, "Read", [this](const Obj&, const std::vector<Value>& args) {
    OnRead("demo in", args.size() > 1 ? args[1] : Value());
  });
  return true;
}

bool Session::MakeVirtualSource() {
  if (!Has(h_, "MidiClientVKT", "CreateSource")) return Lack("MidiClientVKT.CreateSource");
  if (!Has(h_, "MidiEndpointVKT", "Received")) return Lack("MidiEndpointVKT.Received");
  if (!Has(h_, "MidiPortVKT", "ConnectSource")) return Lack("MidiPortVKT.ConnectSource");
  Obj src = h_.Call(client_, "CreateSource",
                    {Value(h_.WrapCF("CFStringVKT", CFSTR("demo out")))})  // kVirtualSourceName
                .value.o;
  if (!src)
    return Fail("MidiClientVKT.CreateSource: Lasterror " +
                std::to_string(h_.Get(client_, "Lasterror").value.i));
  // Stored before connecting, so that the destructor closes it if connecting fails and NameOf
  // knows it for the error text.
  virtualSource_ = src;
  h_.Call(inputPort_, "ConnectSource", {Value(src)});
  if (int64_t e = h_.Get(inputPort_, "Lasterror").value.i)
    return Fail("MidiPortVKT.ConnectSource(" + NameOf(src) + "): Lasterror " + std::to_string(e));
  sources_.push_back(src);
  return true;
}

// Tries the virtual destination, then an index from 0, then a name. A name made of digits alone is
// therefore read as an index, and of equal names the first in the list wins. Null means not found,
// or a virtual destination not made yet.
Obj Session::FindDestination(const std::string& which) {
  if (which == "virtual" || which == "demo in") return virtualDestination_;
  int64_t n = h_.Call(client_, "NumberOfDestinations").value.i;
  char* end = nullptr;
  long index = std::strtol(which.c_str(), &end, 10);
  // The text is an index only when strtol used all of it: 12 is one, while 1a stops at the a and
  // is looked up as a name. Empty text would pass the end test too, so it is ruled out first.
  if (!which.empty() && *end == '\0') {
    if (index < 0 || index >= n) return Obj();
    return h_.Call(client_, "GetDestination", {Int(index)}).value.o;
  }
  for (int64_t i = 0; i < n; ++i) {
    Obj d = h_.Call(client_, "GetDestination", {Int(i)}).value.o;
    if (d && NameOf(d) == which) return d;
  }
  return Obj();
}

Obj Session::FindSource(const std::string& name) {
  int64_t n = h_.Call(client_, "NumberOfSources").value.i;
  for (int64_t i = 0; i < n; ++i) {
    Obj s = h_.Call(client_, "GetSource", {Int(i)}).value.o;
    if (s && NameOf(s) == name) return s;
  }
  return Obj();
}

uint64_t Session::CurrentTime() {
  return h_.CallShared("MidiPacketVKT", "CurrentTime").value.u;
}

// Time stamps are host clock ticks, a nanosecond each only on Intel Macs: differences go through
// the platform's conversions, as a script's would.
double Session::MsSinceStart(uint64_t stamp) {
  // The difference is unsigned and would wrap to a huge number for a stamp before the start.
  if (stamp <= start_) return 0.0;
  uint64_t ns =
      h_.CallShared("MidiPacketVKT", "AbsoluteToNanoseconds", {Value::U64(stamp - start_)}).value.u;
  return static_cast<double>(ns) / 1e6;
}

uint64_t Session::TicksIn(double ms) {
  return h_
      .CallShared("MidiPacketVKT", "NanosecondsToAbsolute",
                  {Value::U64(static_cast<uint64_t>(ms * 1e6))})
      .value.u;
}

double Session::NowMs() {
  return MsSinceStart(CurrentTime());
}

// Splits the messages into runs, since system-exclusive ones go out as requests: two notes, a
// sysex and a note make a list of two packets, a request and a list of one. Spaced lists are
// handed over ahead of time with stamps to come, so true means handed over, not yet played.
bool Session::Send(const Obj& destination, const std::vector<Message>& messages, double spacingMs) {
  if (!destination) return Fail("no such destination");
  uint64_t start = CurrentTime();
  // i counts through the whole vector, not the run, so the spacing holds across requests: at 100
  // ms, message 3 is due 300 ms after start whatever came before it.
  auto due = [&](size_t i) { return start + TicksIn(spacingMs * static_cast<double>(i)); };
  for (size_t i = 0; i < messages.size();) {
    if (messages[i].IsSysex()) {
      // A request is sent at once, so it waits here for its turn; what arrives meanwhile shows.
      if (spacingMs > 0)
        h_.RunUntil([&] { return CurrentTime() >= due(i); }, std::chrono::seconds(60));
      if (!SendSysex(destination, messages[i])) return false;
      ++i;
      continue;
    }
    // A run of channel and real-time messages goes as one packet list, a packet each, stamped
    // spacingMs apart when spaced (0 means now).
    std::vector<Obj> packets;
    for (; i < messages.size() && !messages[i].IsSysex(); ++i) {
      const Message& m = messages[i];
      Obj p = h_.New("MidiPacketVKT");
      if (!p) return Fail("no MidiPacketVKT could be made");
      h_.Set(p, "DataString",
             Value(h_.MakeString(std::string(m.bytes.begin(), m.bytes.end()), kRawBytes)));
      if (spacingMs > 0) h_.Set(p, "TimeStampValue", Value::U64(due(i)));
      packets.push_back(p);
    }
    if (!Has(h_, "MidiClientVKT", "Send")) return Lack("MidiClientVKT.Send");
    Obj list = h_.New("MidiPacketListVKT");
    if (!list) return Fail("no MidiPacketListVKT could be made");
    if (!h_.Call(list, "FillList", {Value(h_.MakeObjectArray(packets))}).value.b)
      return Fail("MidiPacketListVKT.FillList refused the packets");
    h_.Call(client_, "Send", {Value(outputPort_), Value(destination), Value(list)});
    if (int64_t e = h_.Get(client_, "Lasterror").value.i)
      return Fail("MidiClientVKT.Send to " + NameOf(destination) + ": Lasterror " +
                  std::to_string(e));
  }
  return true;
}

bool Session::Feed(const std::vector<Message>& messages, double spacingMs) {
  if (!virtualSource_) return Fail("no virtual source");
  // One start serves all messages, so the time each step takes does not add up: message i waits
  // for start plus i times the spacing.
  uint64_t start = CurrentTime();
  for (size_t i = 0; i < messages.size(); ++i) {
    if (spacingMs > 0) {
      uint64_t due = start + TicksIn(spacingMs * static_cast<double>(i));
      h_.RunUntil([&] { return CurrentTime() >= due; }, std::chrono::seconds(60));
    }
    // The platform takes a virtual source's stamps as they are (0 would not mean now): each
    // packet carries the time it is handed over.
    Obj p = h_.New("MidiPacketVKT");
    if (!p) return Fail("no MidiPacketVKT could be made");
    const Message& m = messages[i];
    h_.Set(p, "DataString",
           Value(h_.MakeString(std::string(m.bytes.begin(), m.bytes.end()), kRawBytes)));
    h_.Set(p, "TimeStampValue", Value::U64(CurrentTime()));
    Obj list = h_.New("MidiPacketListVKT");
    if (!list) return Fail("no MidiPacketListVKT could be made");
    if (!h_.Call(list, "FillList", {Value(h_.MakeObjectArray({p}))}).value.b)
      return Fail("MidiPacketListVKT.FillList refused the packet");
    h_.Call(virtualSource_, "Received", {Value(list)});
    if (int64_t e = h_.Get(virtualSource_, "Lasterror").value.i)
      return Fail("MidiEndpointVKT.Received: Lasterror " + std::to_string(e));
  }
  return true;
}

bool Session::SendSysex(const Obj& destination, const Message& m) {
  if (!Has(h_, "MIDISysexSendRequestVKT", "Send")) return Lack("MIDISysexSendRequestVKT.Send");
  Obj request = h_.New("MIDISysexSendRequestVKT");
  if (!request) return Fail("no MIDISysexSendRequestVKT could be made");
  bool complete = false;
  double sentAt = 0;
  std::string to = NameOf(destination);
  // Set before Send so that an early Complete is not missed. The handler refers to locals, so it
  // must be cleared before this method returns, on the failing paths too.
  h_.SetHandler(request, "Complete", [&](const Obj&, const std::vector<Value>&) {
    complete = true;
    if (!print_) return;
    char head[64];
    const double now = NowMs();
    std::snprintf(head, sizeof head, "%10.3f ms  %-8s %-5s  %-16s ", now, "request", "--",
                  "Complete");
    std::printf("%s%zu bytes to %s, %.1f ms after Send\n", head, m.bytes.size(), to.c_str(),
                now - sentAt);
  });
  h_.Set(request, "Destination", Value(destination));
  h_.Set(request, "Data", Value(h_.MakeMemoryBlock(m.bytes)));
  sentAt = NowMs();
  h_.Call(request, "Send");
  int64_t e = h_.Get(request, "Lasterror").value.i;
  bool done = e == 0 && h_.RunUntil([&] { return complete; });
  h_.ClearHandler(request, "Complete");
  h_.Call(request, "Close");
  // e is tested first, because done is false in that case as well and would give the wrong reason.
  if (e) return Fail("MIDISysexSendRequestVKT.Send: Lasterror " + std::to_string(e));
  if (!done) return Fail("MIDISysexSendRequestVKT: no Complete event");
  return true;
}

void Session::OnRead(const std::string& receiver, const Value& list) {
  if (!list.o) return;
  // Each receiver has its own decoder, made on first use: running status or a half-received sysex
  // from one source must not mix with another's bytes.
  Decoder& decoder = decoders_[receiver];
  int64_t count = h_.Get(list.o, "Count").value.i;
  for (int64_t i = 0; i < count; ++i) {
    Obj packet = h_.Call(list.o, "Item", {Int(i)}).value.o;
    if (!packet) continue;
    Value data = h_.Get(packet, "DataString").value;
    uint64_t stamp = h_.Get(packet, "TimeStampValue").value.u;
    std::string bytes = data.s ? data.s.Bytes() : std::string();
    // A packet stamped 0 (sent for now) shows when it arrived.
    double ms = stamp > start_ ? MsSinceStart(stamp) : NowMs();
    // One packet may give several messages, which share its stamp, or none while a sysex is
    // unfinished; that sysex then takes the stamp of the packet that completes it.
    for (auto& d : decoder.Feed(std::vector<uint8_t>(bytes.begin(), bytes.end()))) {
      Arrival a;
      a.ms = ms;
      a.stamp = stamp;
      a.receiver = receiver;
      a.message = std::move(d);
      arrivals_.push_back(a);
      if (print_) PrintLine(arrivals_.back());
      if (onArrival) onArrival(arrivals_.back());
    }
  }
}

// count is compared with all that arrivals_ holds, not with new arrivals: to wait for two more,
// pass the present total plus 2.
bool Session::WaitForArrivals(size_t count, int timeoutMs) {
  return h_.RunUntil([&] { return arrivals_.size() >= count; },
                     std::chrono::milliseconds(timeoutMs));
}

std::vector<Session::Arrival> Session::ArrivalsAt(const std::string& receiver) const {
  std::vector<Arrival> out;
  for (const Arrival& a : arrivals_)
    if (a.receiver == receiver) out.push_back(a);
  return out;
}

std::string Session::Line(const Arrival& a) {
  char head[96];
  std::string ch = a.message.channel ? "ch " + std::to_string(a.message.channel) : "--";
  // The first 15 characters are the time and two spaces, and PlayToBus cuts the line there, so a
  // change of this format must be made there too. A long receiver name can fill head, which
  // snprintf then cuts at 95 characters; the values are added after it in full.
  std::snprintf(head, sizeof head, "%10.3f ms  %-8s %-5s  %-16s ", a.ms, a.receiver.c_str(),
                ch.c_str(), a.message.name.c_str());
  std::string line = head + a.message.values;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

void Session::PrintLine(const Arrival& a) {
  std::printf("%s\n", Line(a).c_str());
}

}  // namespace demo
