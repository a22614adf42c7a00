/*
 * Drives a MIDI plugin through a host the way a user's script would, and turns what happens into
 * one line of text per step, so a run can be compared with an expected map. RunScript builds a
 * Script whose steps run in a fixed order, because later ones use the ports, endpoints and
 * connections left in its members by earlier ones. Handlers collect events in strings and
 * counters, Settle waits until traffic has arrived, and the step then takes the text. Baseline
 * holds the texts of a run without faults, BaselineWith and NoMemoryBlocks describe deviations,
 * and ExpectOutcome compares. FaultTest brackets this with setup and end checks that can tolerate
 * expected leaks.
 */
#include "script.h"

#include <chrono>
#include <cstdio>
#include <sstream>

#include "pf/cf.h"
#include "pf/control.h"
#include "pf/coremidi.h"
#include "pf/midi_control.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro, Clang through __has_feature. The Clang test
// sits in a nested #if because a compiler without __has_feature could not parse the call, even
// behind a defined() on the same line.
#define FAULTS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAULTS_LSAN 1
#endif
#endif
#ifdef FAULTS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace faults {

using host::Obj;
using host::Result;
using host::Value;

namespace {

constexpr uint32_t kRawBytes = 0xFFFF;
// Thru creates its connection under this owner and then looks it up by the same string, so both
// uses must stay identical.
constexpr const char* kOwner = "org.faults.script";

// Gives lowercase two-digit bytes separated by spaces, so 0x90 0x3C becomes "90 3c". The loop
// variable is unsigned because a signed char of 0x90 would be widened to a negative int and print
// as ffffff90. The buffer fits exactly one space, two digits and the terminator.
std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    snprintf(b, sizeof b, "%s%02x", out.empty() ? "" : " ", c);
    out += b;
  }
  return out;
}

std::string Hex(const std::vector<UInt8>& bytes) {
  return Hex(std::string(bytes.begin(), bytes.end()));
}

// Used for a single run. Its handlers capture this, and the steps share the objects, read texts
// and counters below.
class Script {
 public:
  explicit Script(host::Host& h) : h_(h) {}

  // The order is part of the test: Receive connects the port that Send listens on,
  // MakePortsAndEndpoints makes the destination that Virtual, Sysex, Player and Thru read from,
  // and Close comes last. The events and exceptions entries are written after Close so that they
  // cover every step.
  Outcome Run() {
    OpenClient();
    WalkSetup();
    MakePortsAndEndpoints();
    Receive();
    Send();
    Virtual();
    Sysex();
    Player();
    Thru();
    Midi2();
    Restart();
    Errors();
    Close();
    out_["events"] = EventSummary();
    // Both summaries use "none" for nothing seen, which is the text the baseline expects.
    out_["exceptions"] = exceptions_.empty() ? "none" : exceptions_;
    // The handlers refer to this script: none may outlive it, even on objects the host keeps.
    for (const auto& [o, event] : handlers_) h_.ClearHandler(o, event);
    return out_;
  }

 private:
  // --- script-like access: a nil object is skipped, an exception is written down --------------
  void Note(const Result& r, const std::string& where) {
    // Entries read "member:ExceptionClass" and are joined by spaces in the order they occurred, so
    // the final text depends on the order of the calls.
    if (r.exception)
      exceptions_ += (exceptions_.empty() ? "" : " ") + where + ":" + r.exception->className;
  }
  // A nil object yields a null value instead of a call, so when a fault makes one object missing
  // the remaining steps still run and report "nil" rather than stopping the script.
  Value Call(const Obj& o, const std::string& m, std::vector<Value> args = {}) {
    if (!o) return Value(nullptr);
    Result r = h_.Call(o, m, std::move(args));
    Note(r, m);
    return r.value;
  }
  Value Get(const Obj& o, const std::string& p) {
    if (!o) return Value(nullptr);
    Result r = h_.Get(o, p);
    Note(r, p);
    return r.value;
  }
  void Set(const Obj& o, const std::string& p, Value v) {
    if (o) Note(h_.Set(o, p, std::move(v)), p);
  }
  // Reads Lasterror through Get, so an exception raised by the property itself is also written
  // down. "nil" tells a missing object apart from a status of 0.
  std::string Err(const Obj& o) { return o ? std::to_string(Get(o, "Lasterror").i) : "nil"; }
  std::string Text(const Value& v) { return v.s ? v.s.Bytes() : std::string(); }
  std::string Name(const Obj& o) { return o ? Text(Get(o, "Name")) : "nil"; }
  Obj New(const char* cls) { return h_.New(cls); }
  // CFRelease gives up the reference from the create call, and the wrapper is used after that, so
  // this relies on WrapCF holding a reference of its own.
  Obj CFString(const char* text) {
    CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    Obj o = h_.WrapCF("CFStringVKT", s);
    CFRelease(s);
    return o;
  }

  // A time stamp of 0 means "now" to CoreMIDI, so the packet is due at once and Settle need not
  // wait for a later delivery time.
  Obj Packet(const std::string& bytes) {
    Obj p = New("MidiPacketVKT");
    Set(p, "TimeStampValue", Value::U64(0));
    Set(p, "DataString", Value(h_.MakeString(bytes, kRawBytes)));
    return p;
  }
  // Wraps one packet in a list. Callers pass string literals, which end at the first zero byte
  // when converted to std::string, so a message containing 0x00 would be cut short here.
  Obj List(const std::string& bytes) {
    Obj list = New("MidiPacketListVKT");
    // A false result without an exception would otherwise go unseen, so it is added to the
    // exceptions text. The check on list keeps the null value that Call returns for a nil list
    // from being reported as a failed fill.
    if (Call(list, "FillList", {Value(h_.MakeObjectArray({Packet(bytes)}))}).b == false && list)
      exceptions_ += exceptions_.empty() ? "FillList:false" : " FillList:false";
    return list;
  }
  // A received list as text: each packet's bytes, and the size of its bytes as a memory block.
  std::string Packets(const Obj& list) {
    if (!list) return "nil list";
    std::string text;
    // A packet that cannot be fetched is shown as "nil" and the loop goes on, so the text still
    // has one entry per counted packet.
    const int64_t count = Get(list, "Count").i;
    for (int64_t i = 0; i < count; ++i) {
      Obj p = Call(list, "Item", {Value(i)}).o;
      if (!text.empty()) text += ", ";
      if (!p) {
        text += "nil";
        continue;
      }
      // The bytes come from DataString and the size from DataMemory, so one entry exercises both
      // properties: three bytes give "90 3c 64 (3)". If no block can be made, the size becomes
      // "nil" and the bytes are still shown.
      Obj block = Get(p, "DataMemory").o;
      text += Hex(Text(Get(p, "DataString"))) + " (" +
              (block ? std::to_string(h_.MemoryBlockBytes(block).size()) : "nil") + ")";
    }
    return text.empty() ? "empty" : text;
  }
  // Records each handler so that Run can detach it at the end. A handler set directly on the host
  // has to be cleared by the step that set it.
  void Handle(const Obj& o, const std::string& event, host::Host::Handler handler) {
    h_.SetHandler(o, event, std::move(handler));
    handlers_.emplace_back(o, event);
  }
  // Read events of o, written to sink as "endpoint name: packets".
  void ListenRead(const Obj& o, std::string* sink) {
    if (!o) return;
    // The sink is held by pointer, so it must live as long as the handler; the callers pass
    // members of this class. Events are joined with "; " while packets within one event are joined
    // with ", ", which keeps two events distinguishable from one event with two packets.
    Handle(o, "Read", [this, sink](const Obj&, const std::vector<Value>& args) {
      if (!sink->empty()) *sink += "; ";
      if (args.size() != 2) {
        *sink += "bad arguments";
        return;
      }
      *sink += Name(args[0].o) + ": " + Packets(args[1].o);
    });
  }
  // The event name is captured by value because the parameter is gone when the handler runs. An
  // event that does not fire gets no map entry and so stays out of the summary.
  void Listen(const std::string& event) {
    Handle(client_, event,
           [this, event](const Obj&, const std::vector<Value>&) { ++events_[event]; });
  }
  // Uses find instead of the index operator, which would insert a zero entry and make EventSummary
  // print "SetupChanged=0" merely because Restart asked.
  int Events(const std::string& name) {
    auto it = events_.find(name);
    return it == events_.end() ? 0 : it->second;
  }
  // The map is ordered by name, so the text does not depend on the order in which different events
  // arrived.
  std::string EventSummary() {
    std::string s;
    for (const auto& [name, count] : events_)
      s += (s.empty() ? "" : " ") + name + "=" + std::to_string(count);
    return s.empty() ? "none" : s;
  }
  // Empties the sink as it reads, so the next step reports only what came in after this point.
  // Call it after Settle, or late packets land in the following step's text.
  std::string Take(std::string* sink) {
    std::string s = sink->empty() ? "none" : *sink;
    sink->clear();
    return s;
  }
  // Goes from the platform's reference to a script object by way of the unique ID, the only link
  // between the two used here.
  Obj Endpoint(MIDIEndpointRef ref) {
    SInt32 uid = 0;
    MIDIObjectGetIntegerProperty(ref, kMIDIPropertyUniqueID, &uid);
    return Call(client_, "FindObjectByUniqueID", {Value(static_cast<long long>(uid))}).o;
  }

  // --- the steps --------------------------------------------------------------------------------
  void OpenClient() {
    // An event client: everything a client has, and MIDI 2.0 for the script's last steps.
    client_ = New("MidiEventClientVKT");
    // Listen sets handlers on the host directly, without the nil check that Call has, hence the
    // guard. Listening starts before Init so that notifications from the very start are counted.
    if (client_) {
      for (const char* e : {"SetupChanged", "ObjectAdded", "ObjectRemoved", "PropertyChanged",
                            "ThruConnectionsChanged"})
        Listen(e);
    }
    const bool available = Call(client_, "Available").b;
    Call(client_, "Init", {Value(CFString("fault script"))});
    out_["client"] =
        std::string("available=") + (available ? "yes" : "no") + " init=" + Err(client_);
  }

  void WalkSetup() {
    std::ostringstream walk;
    const int64_t devices = Call(client_, "NumberOfDevices").i;
    walk << "devices=" << devices << " external=" << Call(client_, "NumberOfExternalDevices").i
         << " sources=" << Call(client_, "NumberOfSources").i
         << " destinations=" << Call(client_, "NumberOfDestinations").i << ":";
    for (int64_t d = 0; d < devices; ++d) {
      Obj device = Call(client_, "GetDevice", {Value(d)}).o;
      walk << " " << Name(device) << "[";
      const int64_t entities = Call(device, "NumberOfEntities").i;
      for (int64_t e = 0; e < entities; ++e) {
        Obj entity = Call(device, "GetEntity", {Value(e)}).o;
        Obj source = Call(entity, "GetSource", {Value(0)}).o;
        // Goes back up from the source to its entity. Printing both names shows that the upward
        // link leads to the entity the walk came from, as in "Bus 1 ... first=Bus 1 of Bus 1".
        Obj back = Call(source, "Entity").o;
        walk << Name(entity) << " in=" << Call(entity, "NumberOfSources").i
             << " out=" << Call(entity, "NumberOfDestinations").i << " first=" << Name(source)
             << " of " << Name(back);
      }
      walk << "]";
    }
    Obj ext = Call(client_, "GetExternalDevice", {Value(0)}).o;
    walk << " external " << Name(ext) << " by " << (ext ? Text(Get(ext, "Manufacturer")) : "nil");
    out_["walk"] = walk.str();

    const pf::DefaultSetup s = pf::Default();
    // Later steps depend on these two objects: Receive, Thru and Midi2 listen to the source, and
    // Send writes to the destination.
    loopSource_ = Endpoint(s.loopbackSource);
    loopDest_ = Endpoint(s.loopbackDestination);
    out_["find"] = (loopSource_ ? loopSource_.ClassName() : "nil") + " " + Name(loopSource_) +
                   ", " + Name(loopDest_);
  }

  void MakePortsAndEndpoints() {
    in_ = New("MidiPortVKT");
    Call(client_, "CreateInputPort", {Value(CFString("fault in")), Value(in_)});
    // The status is saved right after each call, since Lasterror belongs to the client and a later
    // call on it can replace the value.
    const std::string inErr = Err(client_);
    out_port_ = New("MidiPortVKT");
    Call(client_, "CreateOutputPort", {Value(CFString("fault out")), Value(out_port_)});
    const std::string outErr = Err(client_);
    source_ = Call(client_, "CreateSource", {Value(CFString("fault source"))}).o;
    const std::string sourceErr = Err(client_);
    // A source the script got no object for must not stay behind.
    const std::string sources = std::to_string(Call(client_, "NumberOfSources").i);
    dest_ = New("MidiEndpointVKT");
    Call(client_, "CreateDestination", {Value(CFString("fault destination")), Value(dest_)});
    out_["ports"] = "in=" + inErr + " out=" + outErr;
    // With no fault the count is 2: the loopback source and the one just created.
    out_["endpoints"] = "source=" + sourceErr + " " + Name(source_) + " sources=" + sources +
                        " destination=" + Err(client_) + " " + Name(dest_);
    ListenRead(in_, &inReads_);
    ListenRead(dest_, &destReads_);
  }

  void Receive() {
    Call(in_, "ConnectSource", {Value(loopSource_)});
    const std::string err = Err(in_);
    // Enters at the loopback source below the plugin, so the message has to travel through the
    // connected port and its Read event to reach inReads_.
    pf::InjectInput(pf::Default().loopbackSource, {0x90, 0x3C, 0x64});
    Settle(h_);
    out_["receive"] = "connect=" + err + " read=" + Take(&inReads_);
  }

  void Send() {
    // The message is observed twice: as the packet recorded at the loopback destination, and as
    // the copy the loopback bus sends back to the input port that Receive connected.
    Call(client_, "Send", {Value(out_port_), Value(loopDest_), Value(List("\x80\x3C\x40"))});
    const std::string err = Err(client_);
    Settle(h_);
    std::string sent;
    for (const pf::SentPacket& p : pf::TakeOutput(pf::Default().loopbackDestination))
      sent += (sent.empty() ? "" : ", ") + Hex(p.bytes);
    out_["send"] =
        "status=" + err + " out=" + (sent.empty() ? "none" : sent) + " back=" + Take(&inReads_);
  }

  void Virtual() {
    // Tests both directions of the script's own endpoints: first its source feeding the input
    // port, then the output port feeding its destination. The first text is taken before the
    // second send.
    Call(in_, "ConnectSource", {Value(source_)});
    Call(source_, "Received", {Value(List("\xB0\x07\x50"))});
    const std::string receivedErr = Err(source_);
    Settle(h_);
    const std::string reads = Take(&inReads_);
    Call(client_, "Send", {Value(out_port_), Value(dest_), Value(List("\xC0\x05"))});
    const std::string sendErr = Err(client_);
    Settle(h_);
    out_["virtual"] = "received=" + receivedErr + " read=" + reads + " send=" + sendErr +
                      " read=" + Take(&destReads_);
  }

  void Sysex() {
    Obj r = New("MIDISysexSendRequestVKT");
    int completes = 0;
    if (r) {
      // This handler refers to a local counter, so it is not registered through Handle, which
      // would leave it attached until the end of Run. It is cleared below before the counter goes
      // out of scope.
      h_.SetHandler(r, "Complete",
                    [&completes](const Obj&, const std::vector<Value>&) { ++completes; });
    }
    Set(r, "Destination", Value(dest_));
    Set(r, "Data", Value(h_.MakeMemoryBlock({0xF0, 0x7D, 0x01, 0x02, 0xF7})));
    Call(r, "Send");
    const std::string err = r ? std::to_string(Get(r, "Lasterror").i) : "nil";
    // Sending is asynchronous; Settle waits for sysex to go idle and then runs the main queue, so
    // both the Complete event and the received bytes are in before the text is built.
    Settle(h_);
    out_["sysex"] =
        "status=" + err + " complete=" + std::to_string(completes) + " read=" + Take(&destReads_);
    if (r) h_.ClearHandler(r, "Complete");
    Call(r, "Close");
  }

  // A file of one note read from bytes and played to the virtual destination by a player.
  void Player() {
    const std::vector<uint8_t> smf = {'M',  'T',  'h', 'd',  0,    0,    0, 6,    0,    0,  0, 1,
                                      0,    0x60, 'M', 'T',  'r',  'k',  0, 0,    0,    12, 0, 0x90,
                                      0x3C, 0x01, 1,   0x80, 0x3C, 0x00, 0, 0xFF, 0x2F, 0};
    Obj file = New("MidiFileVKT");
    const bool read = Call(file, "Read", {Value(h_.MakeMemoryBlock(smf))}).b;
    Obj player = New("MidiFilePlayerVKT");
    if (player)
      Handle(player, "Finished", [this](const Obj&, const std::vector<Value>&) { ++finished_; });
    Set(player, "File", Value(file));
    Set(player, "Port", Value(out_port_));
    Set(player, "Destination", Value(dest_));
    Call(player, "Play");
    const std::string err = Err(player);
    // A missing player counts as done at once, and one that does not stop ends the wait after five
    // seconds, so a fault shows up in the text instead of hanging the test. Settle then collects
    // packets and the Finished event still on their way.
    h_.RunUntil([&] { return !player || !Get(player, "IsPlaying").b; }, std::chrono::seconds(5));
    Settle(h_);
    out_["player"] = std::string("read=") + (read ? "yes" : "no") + " status=" + err +
                     " finished=" + std::to_string(finished_) + " lasterror=" + Err(player) +
                     " read=" + Take(&destReads_);
    Call(player, "Close");
  }

  Obj ThruEntry(const Obj& endpoint) {
    Obj e = New("MidiThruConnectionEndpointVKT");
    Set(e, "Endpoint", Value(endpoint));
    return e;
  }

  void Thru() {
    Obj params = New("MidiThruConnectionParamsVKT");
    if (params) {
      // Assign is called on the host directly, so it needs the nil check around it, and Note is
      // called by hand to keep exceptions in the record.
      Note(h_.Assign(params, "Source", {Value(0)}, Value(ThruEntry(loopSource_))), "Source");
      Note(h_.Assign(params, "Destination", {Value(0)}, Value(ThruEntry(dest_))), "Destination");
      for (int64_t i = 0; i < 16; ++i)
        Note(h_.Assign(params, "ChannelMap", {Value(i)}, Value(i)), "ChannelMap");
    }
    Set(params, "HighNote", Value(127));
    // Adds 12 to the note number, so the injected note 0x40 (64) arrives as 0x4C (76) with its
    // velocity 0x50 unchanged: "90 4c 50".
    Obj transpose = New("MidiThruConnectionTransformVKT");
    Set(transpose, "Transform", Value(8));  // add
    Set(transpose, "Parameter", Value(12));
    Set(params, "NoteNumber", Value(transpose));
    // Kept in a member because the connection stays active through the later steps until Close
    // ends it.
    thru_ = New("MidiThruConnectionVKT");
    Call(thru_, "Create", {Value(CFString(kOwner)), Value(params)});
    const std::string err = Err(thru_);
    pf::InjectInput(pf::Default().loopbackSource, {0x90, 0x40, 0x50});
    Settle(h_);
    inReads_.clear();  // the port hears the source too
    const std::string routed = Take(&destReads_);

    Obj found;
    // A shared call has no object whose nil check would cover it, so the class is looked up first;
    // without it the step reports "found=nil".
    if (h_.FindClass("MidiThruConnectionVKT")) {
      Result r = h_.CallShared("MidiThruConnectionVKT", "Find", {Value(h_.MakeString(kOwner))});
      Note(r, "Find");
      found = r.value.o;
    }
    std::string finds = "nil";
    if (found) {
      finds = std::to_string(h_.ArrayItems(found).size());
      for (const Obj& c : h_.ArrayItems(found)) {
        Obj params2 = Get(c, "Parameter").o;
        finds += " sources=" + (params2 ? std::to_string(Get(params2, "SourcesCount").i) : "nil");
      }
    }
    out_["thru"] = "create=" + err + " routed=" + routed + " found=" + finds;
  }

  // MIDI 2.0: a protocol 2 port hearing the loopback bus and a MIDI 2.0 virtual source of the
  // client, and the translation of bytes a script does itself.
  std::string Words(const Obj& list) {
    // Each message is printed as its 32-bit words in eight hex digits, words separated by a space
    // and messages by a comma, for example "40903c00 c1230000".
    if (!list) return "nil list";
    std::string text;
    const int64_t count = Get(list, "MessageCount").i;
    for (int64_t i = 0; i < count; ++i) {
      Obj m = Call(list, "Message", {Value(i)}).o;
      if (!text.empty()) text += ", ";
      if (!m) {
        text += "nil";
        continue;
      }
      char w[24];
      for (int64_t k = 0; k < Get(m, "WordCount").i; ++k) {
        snprintf(w, sizeof w, "%s%08x", k ? " " : "",
                 static_cast<unsigned>(Call(m, "Word", {Value(k)}).u));
        text += w;
      }
    }
    return text.empty() ? "empty" : text;
  }
  void Midi2() {
    const Obj& client = client_;
    // The packet-list port hears the bus too, and the thru connection routes it on to the
    // virtual destination: what those read belonged to the earlier steps.
    if (in_) h_.ClearHandler(in_, "Read");
    if (dest_) h_.ClearHandler(dest_, "Read");
    const bool available = Call(client, "ProtocolsAvailable").b;
    Obj port = New("MidiEventPortVKT");
    Call(client, "CreateInputPortWithProtocol",
         {Value(CFString("fault in 2.0")), Value(2), Value(port)});
    const std::string portErr = Err(client);
    std::string reads;
    if (port) {
      // Handle records this handler, but it also refers to the local reads, so it must be cleared
      // before this method returns rather than left for Run.
      Handle(port, "ReadEvents", [this, &reads](const Obj&, const std::vector<Value>& args) {
        if (!reads.empty()) reads += "; ";
        reads += args.size() == 2 ? Name(args[0].o) + ": " + Words(args[1].o) : "bad arguments";
      });
    }
    Call(port, "ConnectSource", {Value(loopSource_)});
    // A MIDI 1.0 note-on with velocity 0 means note-off, and translation to MIDI 2.0 makes that
    // explicit: 90 3c 00 is read as 40803c00 80000000, status 8 with a velocity of 0x8000.
    pf::InjectInput(pf::Default().loopbackSource, {0x90, 0x3C, 0x00});
    Settle(h_);
    const std::string fromBus = Take(&reads);
    Obj source =
        Call(client, "CreateSourceWithProtocol", {Value(CFString("fault source 2.0")), Value(2)}).o;
    const std::string sourceErr = Err(client);
    Call(port, "ConnectSource", {Value(source)});
    Obj list = New("MidiEventListVKT");
    Obj note;
    if (h_.FindClass("MidiUMPMessageVKT")) {
      // Note 60 is 0x3C and the 16-bit velocity fills the upper half of the second word, giving
      // 40903c00 c1230000. If the class is absent, note stays nil and Add receives a nil object.
      Result r = h_.CallShared("MidiUMPMessageVKT", "NoteOn", {0, 0, 60, 0xC123, 0, 0});
      Note(r, "NoteOn");
      note = r.value.o;
    }
    Call(list, "Add", {Value::U64(0), Value(note)});
    Call(source, "ReceivedEventList", {Value(list)});
    const std::string receivedErr = Err(source);
    Settle(h_);
    std::string translated = "nil";
    if (h_.FindClass("MidiUMPMessageVKT")) {
      Result r = h_.CallShared("MidiUMPMessageVKT", "FromMIDI1Bytes",
                               {0, Value(h_.MakeMemoryBlock({0xB0, 0x07, 0x40})), 2});
      Note(r, "FromMIDI1Bytes");
      if (r.value.o) translated = std::to_string(h_.ArrayItems(r.value.o).size()) + " messages";
    }
    Call(port, "Close");
    const std::string portClose = Err(port);
    Call(source, "Close");
    out_["midi2"] = std::string("available=") + (available ? "yes" : "no") + " port=" + portErr +
                    " read=" + fromBus + " source=" + sourceErr + " received=" + receivedErr +
                    " read=" + Take(&reads) + " translated=" + translated + " close=" + portClose +
                    "," + Err(source);
    if (port) h_.ClearHandler(port, "ReadEvents");
  }

  void Restart() {
    // Restart is judged by the increase from here, so setup changes from earlier steps do not
    // count. The status stays -1 if the class is absent, which cannot be mistaken for success.
    const int before = Events("SetupChanged");
    int64_t status = -1;
    if (h_.FindClass("MidiClientVKT")) {
      Result r = h_.CallShared("MidiClientVKT", "Restart");
      Note(r, "Restart");
      status = r.value.i;
    }
    Settle(h_);
    out_["restart"] = "status=" + std::to_string(status) +
                      " setup changed=" + std::to_string(Events("SetupChanged") - before);
  }

  // Two wrong calls a script can make; what it is told, as exception class and message.
  std::string Raised(const Obj& o, const char* method, std::vector<Value> args) {
    if (!o) return "nil";
    // Bypasses Call on purpose: these exceptions are the expected result, and recording them would
    // spoil the "exceptions" entry.
    Result r = h_.Call(o, method, std::move(args));
    if (!r.exception) return "nothing";
    return r.exception->className + " \"" + r.exception->message + "\"";
  }
  void Errors() {
    // Index 16 is one past the last of the 16 channels, 0 to 15; the second call passes null for
    // both parameters.
    out_["errors"] =
        Raised(New("MidiThruConnectionParamsVKT"), "ChannelMap", {Value(16)}) + ", " +
        Raised(New("MidiThruConnectionVKT"), "Create", {Value(nullptr), Value(nullptr)});
  }

  void Close() {
    std::string s;
    // The client goes last because the other objects were made through it or work on its
    // endpoints. Each status is read from the object after its own Close.
    Call(thru_, "Close");
    s += "thru=" + Err(thru_);
    Call(in_, "Close");
    s += " in=" + Err(in_);
    Call(dest_, "Close");
    s += " destination=" + Err(dest_);
    Call(client_, "Close");
    s += " client=" + Err(client_);
    Settle(h_);
    out_["close"] = s;
  }

  host::Host& h_;
  Outcome out_;
  std::string exceptions_;
  std::map<std::string, int> events_;
  // Holding the object here keeps it available for ClearHandler even when the step's own variable
  // is gone.
  std::vector<std::pair<Obj, std::string>> handlers_;
  std::string inReads_, destReads_;
  int finished_ = 0;  // the player's Finished events
  // Any of these can be nil after a fault; the access helpers above skip nil objects, so the steps
  // can use them unchecked.
  Obj client_, loopSource_, loopDest_, in_, out_port_, source_, dest_, thru_;
};

}  // namespace

// One pass is not enough, because a handler run from the main queue may send more MIDI, which in
// turn queues more events. Each of the three rounds waits for sysex, then for other traffic, then
// runs the queue until it is empty.
void Settle(host::Host& h) {
  for (int round = 0; round < 3; ++round) {
    pf::WaitSysexIdle();
    pf::WaitMidiIdle();
    while (pf::PendingMainQueue() != 0) h.RunPending();
  }
}

Outcome RunScript(host::Host& h) {
  return Script(h).Run();
}

// The texts must match the steps character for character, so a change to a step's format or to the
// default setup has to be made here too.
const Outcome& Baseline() {
  static const Outcome baseline = {
      {"client", "available=yes init=0"},
      {"walk",
       "devices=1 external=1 sources=1 destinations=1: Loopback Bus[Bus 1 in=1 out=1 "
       "first=Bus 1 of Bus 1] external Studio Synth by Example Instruments"},
      {"find", "MidiEndpointVKT Bus 1, Bus 1"},
      {"ports", "in=0 out=0"},
      {"endpoints", "source=0 fault source sources=2 destination=0 fault destination"},
      {"receive", "connect=0 read=Bus 1: 90 3c 64 (3)"},
      {"send", "status=0 out=80 3c 40 back=Bus 1: 80 3c 40 (3)"},
      // A virtual destination's lists come without a source reference: no endpoint object.
      {"virtual", "received=0 read=fault source: b0 07 50 (3) send=0 read=nil: c0 05 (2)"},
      {"sysex", "status=0 complete=1 read=nil: f0 7d 01 02 f7 (5)"},
      {"player",
       "read=yes status=0 finished=1 lasterror=0 read=nil: 90 3c 01 (3); nil: 80 3c 00 (3)"},
      {"thru", "create=0 routed=nil: 90 4c 50 (3) found=1 sources=1"},
      {"midi2",
       "available=yes port=0 read=Bus 1: 40803c00 80000000 source=0 received=0 read=fault "
       "source 2.0: 40903c00 c1230000 translated=1 messages close=0,0"},
      {"restart", "status=0 setup changed=1"},
      {"errors",
       "OutOfBoundsException \"The parameter index to method ChannelMap is too big. "
       "Range is 0 to 15, but value is 16.\", NilObjectException \"Parameter is nil\""},
      {"close", "thru=0 in=0 destination=0 client=0"},
      // The platform tells a client nothing of its own virtual endpoints.
      {"events", "SetupChanged=1 ThruConnectionsChanged=1"},
      {"exceptions", "none"},
  };
  return baseline;
}

// Replaces the whole text of a step, not a part of it. A step name not in the baseline is added
// and is then expected as well.
Outcome BaselineWith(const Outcome& changes) {
  Outcome o = Baseline();
  for (const auto& [step, text] : changes) o[step] = text;
  return o;
}

// Holds only the steps that differ when DataMemory gives no block, so it has to be laid over the
// baseline before comparing. The sysex text comes from the caller. The count raised includes reads
// whose text is dropped, such as the input port's copy of the note in Thru, which is formatted
// before that step discards it.
Outcome NoMemoryBlocks(int raised, const char* sysex) {
  std::string exceptions;
  for (int i = 0; i < raised; ++i)
    exceptions += std::string(i ? " " : "") + "DataMemory:OutOfMemoryException";
  return {
      {"exceptions", exceptions},
      {"receive", "connect=0 read=Bus 1: 90 3c 64 (nil)"},
      {"send", "status=0 out=80 3c 40 back=Bus 1: 80 3c 40 (nil)"},
      {"sysex", sysex},
      {"player",
       "read=yes status=0 finished=1 lasterror=0 read=nil: 90 3c 01 (nil); nil: 80 3c 00 (nil)"},
      {"thru", "create=0 routed=nil: 90 4c 50 (nil) found=1 sources=1"},
      {"virtual", "received=0 read=fault source: b0 07 50 (nil) send=0 read=nil: c0 05 (nil)"},
  };
}

// Compares both ways, so a step missing from the run and a step nobody expected both fail. EXPECT
// rather than ASSERT lets one run report all differing steps.
void ExpectOutcome(const Outcome& actual, const Outcome& expected) {
  for (const auto& [step, text] : expected) {
    auto it = actual.find(step);
    EXPECT_TRUE(it != actual.end() && it->second == text)
        << "step " << step << "\n  expected: " << text
        << "\n  actual:   " << (it == actual.end() ? "(missing)" : it->second);
  }
  for (const auto& [step, text] : actual)
    EXPECT_TRUE(expected.count(step)) << "unexpected step " << step << ": " << text;
}

// Allocations made by this thread from here until TearDown enables the checker again are not
// reported as leaks. The flag must be decided before SetUp and left alone afterwards, because the
// disable and enable calls have to pair up.
void FaultTest::SetUp() {
#ifdef FAULTS_LSAN
  // What the host cannot take back is kept on purpose; the leak checker is told so.
  if (leaksExpected_) __lsan_disable();
#endif
  PluginTest::SetUp();
}

void FaultTest::TearDown() {
  // With leaks expected, the base TearDown is skipped and its work is done here with an audit that
  // accepts objects kept by the host. The audit needs a live host, so it runs before the reset.
  if (!leaksExpected_) {
    PluginTest::TearDown();
    return;
  }
  if (host_) {
    audit::ExpectCleanEnd(*host_, baseline_, "", audit::HostCounts::KeptByTheHost);
    host_.reset();
  }
#ifdef FAULTS_LSAN
  // Comes after the host is destroyed, so whatever is allocated during its teardown is still
  // covered.
  __lsan_enable();
#endif
}

}  // namespace faults
