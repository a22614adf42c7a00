// MidiPortVKT: connecting sources, Read events with their packets, time stamps and source
// endpoints, the native callback, Close, and the objects input names while it waits for the main
// thread (ports closed or destroyed, endpoints dropped, callbacks replaced meanwhile).
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "io/ports_fixture.h"
#include "pf/clock.h"
#include "support/host_options.h"
#include "support/trace.h"

namespace midi_test {
namespace {

using PortTest = PortsTest;

const std::string kNoteOn = "\x90\x3C\x7F";
const std::string kNoteOff("\x80\x3C\x00", 3);

TEST_F(PortTest, ReadEventCarriesPacketsTimeStampsAndSource) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj port = InputPort(c);
  Obj src = Endpoint(c, s.loopbackSource);
  ListenRead(port);
  Call(port, "ConnectSource", {Value(src)});
  EXPECT_EQ(Lasterror(port), 0);

  MIDIPacketList list;
  MIDIPacket* p = MIDIPacketListInit(&list);
  p = MIDIPacketListAdd(&list, sizeof list, p, 1000, 3,
                        reinterpret_cast<const UInt8*>("\x90\x3C\x7F"));
  p = MIDIPacketListAdd(&list, sizeof list, p, 2000, 1, reinterpret_cast<const UInt8*>("\xF8"));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(pf::InjectInput(s.loopbackSource, &list), 0);
  ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0x80, 0x3C, 0x00}, 3000), 0);
  Deliver();

  ASSERT_EQ(reads_.size(), 2u);
  for (const ReadEvent& e : reads_) {
    EXPECT_EQ(e.self, port);
    EXPECT_EQ(e.endpoint, src);  // the very object given to ConnectSource
  }
  EXPECT_EQ(reads_[0].packets, (std::vector<Pkt>{{1000, kNoteOn}, {2000, "\xF8"}}));
  EXPECT_EQ(reads_[1].packets, (std::vector<Pkt>{{3000, kNoteOff}}));

  // Input without a time stamp carries its arrival time.
  const MIDITimeStamp sent = mach_absolute_time();
  ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0xFE}), 0);
  Deliver();
  ASSERT_EQ(reads_.size(), 3u);
  ASSERT_EQ(reads_[2].packets.size(), 1u);
  EXPECT_GE(reads_[2].packets[0].timeStamp, sent);
  EXPECT_LE(reads_[2].packets[0].timeStamp, mach_absolute_time());

  Call(port, "DisconnectSource", {Value(src)});
  EXPECT_EQ(Lasterror(port), 0);
  ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0xF8}), 0);
  Deliver();
  EXPECT_EQ(reads_.size(), 3u);
}

TEST_F(PortTest, EachListNamesTheEndpointOfItsSource) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj port = InputPort(c);
  Obj a = Endpoint(c, s.loopbackSource);
  Obj b = Endpoint(c, s.externalSource);
  ListenRead(port);
  Call(port, "ConnectSource", {Value(a)});
  Call(port, "ConnectSource", {Value(b)});
  ASSERT_EQ(pf::InjectInput(s.externalSource, {0x91, 1, 1}), 0);
  ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0x90, 2, 2}), 0);
  ASSERT_EQ(pf::InjectInput(s.externalSource, {0x91, 3, 3}), 0);
  Deliver();
  ASSERT_EQ(reads_.size(), 3u);
  EXPECT_EQ(reads_[0].endpoint, b);
  EXPECT_EQ(reads_[1].endpoint, a);
  EXPECT_EQ(reads_[2].endpoint, b);
  EXPECT_EQ(reads_[1].packets[0].bytes, std::string("\x90\x02\x02"));
}

// A second ConnectSource of the same source with another wrapper: lists already queued keep the
// first object, later ones name the second; the first is given back once they are raised.
TEST_F(PortTest, ReconnectingWithAnotherObjectSwitchesTheEndpoint) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj port = InputPort(c);
  Obj first = Endpoint(c, s.loopbackSource);
  Obj second = Endpoint(c, s.loopbackSource);
  ListenRead(port);
  Call(port, "ConnectSource", {Value(first)});
  ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0xF8}), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  Call(port, "ConnectSource", {Value(second)});
  EXPECT_EQ(Lasterror(port), 0);
  const int64_t firstRefs = first.RefCount();
  ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0xFA}), 0);
  Deliver();
  ASSERT_EQ(reads_.size(), 2u);
  EXPECT_EQ(reads_[0].endpoint, first);
  EXPECT_EQ(reads_[1].endpoint, second);
  reads_.clear();
  EXPECT_EQ(first.RefCount(), firstRefs - 1);  // the port no longer holds it
}

TEST_F(PortTest, ConnectAndDisconnectStatuses) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj in = InputPort(c);
  Obj out = OutputPort(c);
  Obj closed = Make("MidiPortVKT");
  Obj src = Endpoint(c, s.loopbackSource);
  Obj dst = Endpoint(c, s.loopbackDestination);
  Obj empty = Make("MidiEndpointVKT");
  Obj stale = Wrap("MidiEndpointVKT", 0x7FFFFFF0u);
  Obj other = Endpoint(c, s.externalSource);
  struct Case {
    const char* what;
    const char* method;
    Obj port;
    Value source;
    int64_t lasterror;
  };
  const Case cases[] = {
      {"nil source", "ConnectSource", in, Value(nullptr), -1},
      {"source without Handle", "ConnectSource", in, Value(empty), -1},
      {"port without Handle", "ConnectSource", closed, Value(src), -1},
      {"destination as source", "ConnectSource", in, Value(dst), kMIDIWrongEndpointType},
      {"unknown endpoint", "ConnectSource", in, Value(stale), kMIDIUnknownEndpoint},
      {"output port", "ConnectSource", out, Value(src), kMIDIInvalidPort},
      {"nil source", "DisconnectSource", in, Value(nullptr), -1},
      {"port without Handle", "DisconnectSource", closed, Value(src), -1},
      {"source never connected", "DisconnectSource", in, Value(other), kMIDINoConnection},
      {"destination", "DisconnectSource", in, Value(dst), kMIDIWrongEndpointType},
      {"output port", "DisconnectSource", out, Value(src), kMIDIInvalidPort},
  };
  for (const Case& k : cases) {
    ASSERT_FALSE(H().Set(k.port, "Lasterror", Value(12345)).exception);
    Call(k.port, k.method, {k.source});
    EXPECT_EQ(Lasterror(k.port), k.lasterror) << k.method << ": " << k.what;
  }
}

TEST_F(PortTest, CloseDisposesOnlyWhatTheClientMadeHere) {
  Obj c = Client();
  Obj in = InputPort(c);
  Obj out = OutputPort(c);
  const MIDIPortRef inRef = HandleOf(in), outRef = HandleOf(out);
  Obj borrowed = Wrap("MidiPortVKT", outRef);
  Obj fresh = Make("MidiPortVKT");
  struct Case {
    const char* what;
    Obj port;
    int64_t lasterror;
    MIDIPortRef gone;  // disposed by the Close
  };
  const Case cases[] = {
      {"never given a port", fresh, -1, 0},
      {"Handle assigned by the script", borrowed, 0, 0},
      {"input port made by the client", in, 0, inRef},
      {"output port made by the client", out, 0, outRef},
      {"closed twice", in, -1, 0},
  };
  for (const Case& k : cases) {
    Call(k.port, "Close");
    EXPECT_EQ(Lasterror(k.port), k.lasterror) << k.what;
    EXPECT_EQ(HandleOf(k.port), 0u) << k.what;
    if (k.gone) {
      EXPECT_FALSE(pf::Exists(k.gone)) << k.what;
    }
    if (k.port == borrowed) {
      EXPECT_TRUE(pf::Exists(outRef)) << k.what;
    }
  }
}

// Empty platform lists raise Read with a nil list; ports without a handler only copy and free.
TEST_F(PortTest, EmptyListsAndPortsWithoutHandler) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj listening = InputPort(c, "listening");
  Obj silent = InputPort(c, "silent");
  Obj src = Endpoint(c, s.loopbackSource);
  ListenRead(listening);
  Call(listening, "ConnectSource", {Value(src)});
  Call(silent, "ConnectSource", {Value(src)});
  MIDIPacketList empty;
  MIDIPacketListInit(&empty);
  ASSERT_EQ(pf::InjectInput(s.loopbackSource, &empty), 0);
  ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0xFE}), 0);
  const int64_t objects = H().LiveObjects();
  Deliver();
  ASSERT_EQ(reads_.size(), 2u);
  EXPECT_TRUE(reads_[0].listNil);
  EXPECT_EQ(reads_[0].endpoint, src);
  EXPECT_FALSE(reads_[1].listNil);
  reads_.clear();
  EXPECT_EQ(H().LiveObjects(), objects);  // nothing made for the silent port is left
}

// Lists whose read procedure ran before the script changed the port: the event still comes, with
// a live endpoint, although the script dropped its own reference to it; only a destroyed port
// gets nothing. The endpoint is given back once nothing needs it.
TEST_F(PortTest, QueuedListsKeepTheirEndpoint) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  enum Action { Nothing, Disconnect, Close, Destroy };
  struct Case {
    const char* what;
    Action action;
    size_t events;
    bool endpointHeldAfter;  // by the port's connection
  };
  const Case cases[] = {
      {"still connected", Nothing, 1, true},
      {"disconnected", Disconnect, 1, false},
      {"port closed", Close, 1, false},
      {"port destroyed", Destroy, 0, false},
  };
  for (const Case& k : cases) {
    Obj port = InputPort(c);
    ListenRead(port);
    const int64_t before = H().LiveObjects();
    Obj src = Endpoint(c, s.loopbackSource);
    Call(port, "ConnectSource", {Value(src)});
    ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0x90, 1, 2}), 0);
    ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0x80, 1, 0}), 0);
    ASSERT_TRUE(pf::WaitMidiIdle());  // both read procedures ran; their events wait
    switch (k.action) {
      case Nothing:
        break;
      case Disconnect:
        Call(port, "DisconnectSource", {Value(src)});
        EXPECT_EQ(Lasterror(port), 0) << k.what;
        break;
      case Close:
        Call(port, "Close");
        EXPECT_EQ(Lasterror(port), 0) << k.what;
        break;
      case Destroy:
        port.reset();
        break;
    }
    src.reset();
    Pump();
    ASSERT_EQ(reads_.size(), k.events * 2) << k.what;
    for (const ReadEvent& e : reads_) {
      ASSERT_TRUE(e.endpoint) << k.what;
      EXPECT_EQ(HandleOf(e.endpoint), s.loopbackSource) << k.what;
      EXPECT_EQ(e.endpoint, reads_[0].endpoint) << k.what;
    }
    reads_.clear();
    EXPECT_EQ(H().LiveObjects(), before + (k.endpointHeldAfter ? 1 : 0) - (port ? 0 : 1)) << k.what;
    if (port) Call(port, "Close");
  }
}

// The endpoint a connection keeps is the last thing keeping the port (here its own Read
// handler holds the port, as a script's subclass with a port property would): the last queued
// list gives the endpoint back, which ends the port, whose destructor ends the connection.
// Nothing may touch the connection after that.
TEST_F(PortTest, AnEndpointThatKeepsThePortEndsItWithItsLastList) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  const int64_t before = H().LiveObjects();
  Obj port = InputPort(c);
  int events = 0;
  MIDIEndpointRef named = 0;  // the event's endpoint, by reference: the test keeps no object
  H().SetHandler(port, "Read", [&](const Obj&, const std::vector<Value>& args) {
    ++events;
    if (args.size() == 2 && args[0].o) named = HandleOf(args[0].o);
  });
  Obj src = Endpoint(c, s.loopbackSource);
  H().SetHandler(src, "Read", [kept = port](const Obj&, const std::vector<Value>&) {});
  Call(port, "ConnectSource", {Value(src)});
  ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0x90, 1, 2}), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());  // the read procedure ran; its event waits
  Call(port, "DisconnectSource", {Value(src)});
  EXPECT_EQ(Lasterror(port), 0);
  port.reset();
  src.reset();
  Pump();
  EXPECT_EQ(events, 1);
  EXPECT_EQ(named, s.loopbackSource);
  EXPECT_EQ(H().LiveObjects(), before);  // endpoint and port are gone
}

// A monitor keeps one input port while sources come and go under it. However a connection ends
// (the source's own Close, another client's source closed, a device its driver removed, with or
// without DisconnectSource afterwards), the port gives the source object back and every round
// leaves the host and the platform as they were before it. (A connected source object stays alive
// while it is connected: the port keeps it for the lists it names.)
TEST_F(PortTest, SourcesThatGoEndTheirConnections) {
  Obj c = Client();
  Obj other = Client("other client");
  Obj port = InputPort(c);
  int events = 0;
  MIDIEndpointRef named = 0;
  H().SetHandler(port, "Read", [&](const Obj&, const std::vector<Value>& args) {
    ++events;
    named = args.size() == 2 && args[0].o ? HandleOf(args[0].o) : 0;
  });
  enum How { CloseIt, OtherClientCloses, Remove, RemoveThenDisconnect };
  struct Case {
    const char* what;
    How how;
  };
  const Case cases[] = {
      {"virtual source closed", CloseIt},
      {"another client's virtual source closed", OtherClientCloses},
      {"device removed", Remove},
      {"device removed, then DisconnectSource", RemoveThenDisconnect},
  };
  const int64_t objects = H().LiveObjects();
  const size_t platformObjects = pf::LiveClientObjects();
  for (const Case& k : cases) {
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(std::string(k.what) + ", round " + std::to_string(round));
      Obj made, src;
      MIDIDeviceRef device = 0;
      MIDIEndpointRef ref = 0;
      if (k.how == Remove || k.how == RemoveThenDisconnect) {
        device = pf::AddDevice("Plugged in");
        ref = pf::AddSource(pf::AddEntity(device, "Port 1"), "Out");
        Pump();
        src = Endpoint(c, ref);
      } else {
        made = Call(k.how == OtherClientCloses ? other : c, "CreateSource", {Value(Str("out"))}).o;
        ASSERT_TRUE(made);
        ref = static_cast<MIDIEndpointRef>(HandleOf(made));
        src = k.how == OtherClientCloses ? Endpoint(c, ref) : made;
      }
      Call(port, "ConnectSource", {Value(src)});
      ASSERT_EQ(Lasterror(port), 0);
      if (made) {
        Call(made, "Received", {Value(List({{0, kNoteOn}}))});
        ASSERT_EQ(Lasterror(made), 0);
      } else {
        ASSERT_EQ(pf::InjectInput(ref, {0x90, 1, 2}), 0);
      }
      Deliver();
      EXPECT_EQ(events, 1);
      EXPECT_EQ(named, ref);
      events = 0;
      switch (k.how) {
        case CloseIt:
        case OtherClientCloses:
          Call(made, "Close");
          EXPECT_EQ(Lasterror(made), 0);
          break;
        case Remove:
        case RemoveThenDisconnect:
          ASSERT_EQ(pf::RemoveObject(device), 0);
          if (k.how == RemoveThenDisconnect) {
            Call(port, "DisconnectSource", {Value(src)});
            EXPECT_EQ(Lasterror(port), kMIDIUnknownEndpoint);
          }
          break;
      }
      made.reset();
      src.reset();
      Pump();
      EXPECT_EQ(H().LiveObjects(), objects);
      EXPECT_EQ(pf::LiveClientObjects(), platformObjects);
    }
  }
  Call(port, "Close");
  EXPECT_EQ(Lasterror(port), 0);
}

// Whatever disposes a port or a virtual source ends the connections that went with it at once,
// before any notification: the port replaced in its object, the virtual source replaced by a
// destination or closed by its only client, the client closed or opened again. Nothing keeps the
// source object for a connection that is over, and rounds of each leave the host and the
// platform as they were.
TEST_F(PortTest, EveryDisposalEndsItsConnectionsAtOnce) {
  enum How { InputPortInto, OutputPortInto, DestinationInto, SourceClosed, ClientClosed, Reopened };
  struct Case {
    const char* what;
    How how;
    bool virtualSource;  // else the loopback device's source
  };
  const Case cases[] = {
      {"CreateInputPort into the connected port's object", InputPortInto, false},
      {"CreateInputPort into it, the source virtual", InputPortInto, true},
      {"CreateOutputPort into the connected port's object", OutputPortInto, false},
      {"CreateDestination into the connected virtual source's object", DestinationInto, true},
      {"the virtual source closed by its only client", SourceClosed, true},
      {"the client closed", ClientClosed, false},
      {"the client closed, the source its own", ClientClosed, true},
      {"the client opened again", Reopened, false},
  };
  const pf::DefaultSetup s = pf::Default();
  for (const Case& k : cases) {
    Obj c = Client();
    Obj port = InputPort(c);
    const int64_t objects = H().LiveObjects();
    const size_t platformObjects = pf::LiveClientObjects();
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(k.what) + ", round " + std::to_string(round));
      Obj src = k.virtualSource ? Call(c, "CreateSource", {Value(Str("v"))}).o
                                : Endpoint(c, s.loopbackSource);
      ASSERT_TRUE(src);
      Call(port, "ConnectSource", {Value(src)});
      ASSERT_EQ(Lasterror(port), 0);
      EXPECT_EQ(src.RefCount(), 2);  // the script's and the connection's
      bool sourceAnswers = false;
      switch (k.how) {
        case InputPortInto:
          Call(c, "CreateInputPort", {Value(Str("in again")), Value(port)});
          break;
        case OutputPortInto:
          Call(c, "CreateOutputPort", {Value(Str("out")), Value(port)});
          break;
        case DestinationInto:
          Call(c, "CreateDestination", {Value(Str("d")), Value(src)});
          break;
        case SourceClosed:
          Call(src, "Close");
          sourceAnswers = true;
          break;
        case ClientClosed:
          Call(c, "Close");
          break;
        case Reopened:
          Call(c, "Init", {Value(Str("again"))});
          break;
      }
      EXPECT_EQ(Lasterror(sourceAnswers ? src : c), 0);
      EXPECT_EQ(src.RefCount(), 1);
      src.reset();
      // What the case left without a client or an input port is made again.
      if (k.how == ClientClosed) Call(c, "Init", {Value(Str("again"))});
      if (k.how != InputPortInto && k.how != DestinationInto && k.how != SourceClosed) {
        Call(c, "CreateInputPort", {Value(Str("in")), Value(port)});
        EXPECT_EQ(Lasterror(c), 0);
      }
      Pump();
      EXPECT_EQ(H().LiveObjects(), objects);
      EXPECT_EQ(pf::LiveClientObjects(), platformObjects);
    }
    Call(port, "Close");
  }
}

// A source may go before its notification reaches the client (another program's virtual source
// disposed, a device removed): the next ConnectSource ends the connection to it all the same.
TEST_F(PortTest, ConnectSourceEndsConnectionsToSourcesGoneUnheard) {
  const pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj port = InputPort(c);
  CFStringRef name = CFStringCreateWithCString(nullptr, "elsewhere", kCFStringEncodingUTF8);
  MIDIClientRef elsewhere = 0;
  ASSERT_EQ(MIDIClientCreate(name, nullptr, nullptr, &elsewhere), 0);
  for (const char* what : {"another program's virtual source disposed", "a device removed"}) {
    SCOPED_TRACE(what);
    const bool device = std::string(what) == "a device removed";
    MIDIDeviceRef d = 0;
    MIDIEndpointRef ref = 0;
    if (device) {
      d = pf::AddDevice("Plugged in");
      ref = pf::AddSource(pf::AddEntity(d, "Port 1"), "Out");
    } else {
      ASSERT_EQ(MIDISourceCreate(elsewhere, name, &ref), 0);
    }
    Pump();
    Obj gone = Endpoint(c, ref);
    Call(port, "ConnectSource", {Value(gone)});
    ASSERT_EQ(Lasterror(port), 0);
    EXPECT_EQ(gone.RefCount(), 2);
    ASSERT_EQ(device ? pf::RemoveObject(d) : MIDIEndpointDispose(ref), 0);
    Obj next = Endpoint(c, s.loopbackSource);
    Call(port, "ConnectSource", {Value(next)});  // the notification still waits
    ASSERT_EQ(Lasterror(port), 0);
    EXPECT_EQ(gone.RefCount(), 1);
    Call(port, "DisconnectSource", {Value(next)});
    Pump();
  }
  CFRelease(name);
  EXPECT_EQ(MIDIClientDispose(elsewhere), 0);
  Pump();
  Call(port, "Close");
}

// An unplugged device stays in the setup, offline: its source leaves the client's source list
// (the indexes after it shift) but is the same source, so a connection to it stays, made before
// the unplug or while the device is out, and input flows again, named by the same endpoint
// object, once the device is plugged back in. The client hears a property change of "offline"
// and a setup change, and nothing removed.
TEST_F(PortTest, AConnectionOutlivesItsDeviceBeingUnplugged) {
  Obj c = Client();
  std::vector<std::string> told;
  for (const char* event : {"SetupChanged", "ObjectRemoved", "PropertyChanged"}) {
    const std::string name = event;
    H().SetHandler(c, name, [&, name](const Obj&, const std::vector<Value>& args) {
      std::string line = name;
      if (name == "PropertyChanged" && args.size() == 2 && args[0].o && args[1].o)
        line += " " + std::to_string(HandleOf(args[0].o)) + " " + CFText(args[1].o);
      told.push_back(line);
    });
  }
  Obj port = InputPort(c);
  ListenRead(port);
  const pf::DefaultSetup s = pf::Default();
  MIDIDeviceRef device = pf::AddDevice("Plugged in");
  MIDIEndpointRef ref = pf::AddSource(pf::AddEntity(device, "Port 1"), "Out");
  MIDIEndpointRef after = pf::AddSource(pf::AddEntity(pf::AddDevice("Stays"), "Port 1"), "Out");
  Pump();
  const SInt32 id = UniqueID(ref);
  auto sources = [&] {
    std::vector<MIDIEndpointRef> v;
    const int64_t n = Call(c, "NumberOfSources").i;
    for (int64_t i = 0; i <= n; ++i) {
      Obj e = Call(c, "GetSource", {Value(i)}).o;
      v.push_back(e ? static_cast<MIDIEndpointRef>(HandleOf(e)) : 0);
    }
    return v;
  };
  const std::vector<MIDIEndpointRef> all{s.loopbackSource, ref, after, 0};
  ASSERT_EQ(sources(), all);
  const std::string offline = "PropertyChanged " + std::to_string(device) + " offline";
  const int64_t objects = H().LiveObjects();
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "connected before the unplug" : "connected while unplugged");
    told.clear();
    Obj src = before ? Call(c, "GetSource", {Value(int64_t{1})}).o : Obj();
    if (before) {
      Call(port, "ConnectSource", {Value(src)});
      ASSERT_EQ(Lasterror(port), 0);
    }
    ASSERT_EQ(pf::UnplugDevice(device), 0);
    Pump();
    EXPECT_EQ(told, (std::vector<std::string>{offline, "SetupChanged"}));
    EXPECT_EQ(sources(), (std::vector<MIDIEndpointRef>{s.loopbackSource, after, 0}));
    if (!before) {
      src = Endpoint(c, ref);  // still found by its unique ID
      Call(port, "ConnectSource", {Value(src)});
      ASSERT_EQ(Lasterror(port), 0);
    }
    EXPECT_EQ(pf::InjectInput(ref, {0x90, 1, 2}), kMIDINotPermitted);
    // Connecting another source checks for gone sources: the offline one is not gone.
    Obj other = Endpoint(c, s.loopbackSource);
    Call(port, "ConnectSource", {Value(other)});
    Call(port, "DisconnectSource", {Value(other)});
    ASSERT_EQ(Lasterror(port), 0);
    Deliver();
    EXPECT_TRUE(reads_.empty());

    told.clear();
    ASSERT_EQ(pf::PlugInDevice(device), 0);
    Pump();
    EXPECT_EQ(told, (std::vector<std::string>{offline, "SetupChanged"}));
    EXPECT_EQ(sources(), all);
    EXPECT_EQ(UniqueID(ref), id);
    ASSERT_EQ(pf::InjectInput(ref, {0x90, 1, 2}), 0);
    Deliver();
    ASSERT_EQ(reads_.size(), 1u);
    EXPECT_TRUE(reads_[0].endpoint == src) << "the object given to ConnectSource";
    EXPECT_EQ(reads_[0].packets.size(), 1u);
    reads_.clear();
    // The connection ends as any other does, and gives its endpoint back.
    Call(port, "DisconnectSource", {Value(src)});
    EXPECT_EQ(Lasterror(port), 0);
    src.reset();
    other.reset();
    EXPECT_EQ(H().LiveObjects(), objects);
  }
  Call(port, "Close");
  EXPECT_EQ(Lasterror(port), 0);
}

// A source the script gives a new unique ID is the same source: its connection stays, also
// through the check for gone sources that the next ConnectSource runs.
TEST_F(PortTest, ASourceWithANewUniqueIDKeepsItsConnection) {
  Obj c = Client();
  Obj port = InputPort(c);
  int events = 0;
  H().SetHandler(port, "Read", [&](const Obj&, const std::vector<Value>&) { ++events; });
  Obj src = Call(c, "CreateSource", {Value(Str("out"))}).o;
  Obj second = Call(c, "CreateSource", {Value(Str("out 2"))}).o;
  ASSERT_TRUE(src && second);
  Call(port, "ConnectSource", {Value(src)});
  ASSERT_EQ(Lasterror(port), 0);
  H().Assign(src, "IntegerProperty", {Value(Key(kMIDIPropertyUniqueID))}, Value(0x1234567));
  ASSERT_EQ(Lasterror(src), 0);
  Call(port, "ConnectSource", {Value(second)});
  ASSERT_EQ(Lasterror(port), 0);
  Pump();
  Call(src, "Received", {Value(List({{0, kNoteOn}}))});
  ASSERT_EQ(Lasterror(src), 0);
  Deliver();
  EXPECT_EQ(events, 1);
  Call(port, "Close");
}

// When the client has gone, its ports went with it: DisconnectSource and Close report the
// platform's status and still give back the endpoint the connection held.
TEST_F(PortTest, ConnectionsEndWhenTheClientClosedFirst) {
  pf::DefaultSetup s = pf::Default();
  for (const char* method : {"DisconnectSource", "Close"}) {
    Obj c = Client();
    Obj port = InputPort(c);
    const int64_t before = H().LiveObjects();
    Obj src = Endpoint(c, s.loopbackSource);
    Call(port, "ConnectSource", {Value(src)});
    Call(c, "Close");
    ASSERT_EQ(Lasterror(c), 0);
    if (std::string(method) == "Close") {
      Call(port, "Close");
    } else {
      Call(port, "DisconnectSource", {Value(src)});
    }
    EXPECT_EQ(Lasterror(port), kMIDIInvalidPort) << method;
    src.reset();
    EXPECT_EQ(H().LiveObjects(), before) << method;
  }
}

// With Debugging on, the input and output paths trace their steps (other lines may come between;
// a line ending in '*' matches by prefix).
TEST_F(PortTest, TraceLines) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj in = InputPort(c);
  Obj out = OutputPort(c);
  Obj target = Make("MidiEndpointVKT");
  Call(c, "CreateDestination", {Value(Str("virtual in")), Value(target)});
  Obj source = Call(c, "CreateSource", {Value(Str("virtual out"))}).o;
  Obj src = Endpoint(c, s.loopbackSource);
  Obj dst = Endpoint(c, HandleOf(target));
  ListenRead(in);
  ListenRead(target);
  Obj list = List({{0, "\xF8"}, {0, "\xFA"}});
  const MIDIEndpointRef sourceRef = HandleOf(source);
  const std::vector<std::string> lines = trace::Traced(H(), [&] {
    Call(in, "ConnectSource", {Value(src)});
    ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0xFE}), 0);
    Deliver();
    Call(c, "Send", {Value(out), Value(dst), Value(list)});
    Deliver();
    Call(source, "Received", {Value(list)});
    Call(dst, "FlushOutput");
    Call(in, "DisconnectSource", {Value(src)});
    Call(source, "Close");
  });
  std::vector<std::string> expected = {
      "ConnectSource *",
      "MIDIPortConnectSource 0",
      "myMIDIReadProcPort",
      "myMIDIReadProcPortOnMainThread",
      "Event Read *",
      "SendData",
      "Sending... list->numPackets 2",
      "myMIDIReadProcEndpoint",
      "myMIDIReadProcEndpointOnMainThread",
      "Event Read *",
      "rbMIDIReceived *",
      "FlushOutput",
      "DisconnectSource *",
      "MIDIPortDisconnectSource 0",
      "CloseEndpoint",
      "MIDIEndpointDispose " + std::to_string(sourceRef),
  };
  for (std::string& e : expected) e = "VKT Debug: " + e;
  EXPECT_TRUE(trace::LinesInOrder(lines, expected));
  EXPECT_EQ(reads_.size(), 2u);
}

// Hosts that fall short: one that cannot make packet lists still gets Read, with a nil list; one
// without event lookup gets nothing. Either way everything queued is given back.
struct FaultyHost {
  const char* name;
  std::set<std::string> failNew, refused;
  size_t events;
};
const FaultyHost kFaultyHosts[] = {
    {"NoPacketLists", {"MidiPacketListVKT"}, {}, 1},
    {"NoEventLookup", {}, {"GetEventInstance"}, 0},
};

host::Options HostOf(const FaultyHost& f) {
  host::Options o = hosts::Refusing(f.refused);
  o.failNew = f.failNew;
  return o;
}
using FaultyHostTest = UnderHostParam<PortsTest, FaultyHost>;

TEST_P(FaultyHostTest, ReadAndWhatIsGivenBack) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj port = InputPort(c);
  const int64_t before = H().LiveObjects();
  Obj src = Endpoint(c, s.loopbackSource);
  ListenRead(port);
  Call(port, "ConnectSource", {Value(src)});
  ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0x90, 1, 1}), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  Call(port, "Close");
  src.reset();
  Pump();
  ASSERT_EQ(reads_.size(), GetParam().events);
  for (const ReadEvent& e : reads_) {
    EXPECT_TRUE(e.listNil);
    EXPECT_TRUE(e.endpoint);
  }
  reads_.clear();
  EXPECT_EQ(H().LiveObjects(), before);
}

INSTANTIATE_TEST_SUITE_P(Hosts, FaultyHostTest, ::testing::ValuesIn(kFaultyHosts),
                         [](const ::testing::TestParamInfo<FaultyHost>& info) {
                           return std::string(info.param.name);
                         });

// Native callbacks used below: they run on the receive thread and touch no host function.
struct CallbackLog {
  std::atomic<int> calls{0};
  std::atomic<void*> reference{nullptr};
  std::atomic<uint32_t> packets{0};
  std::atomic<uint8_t> firstByte{0};
};
CallbackLog gLog;

void CountingCallback(void* reference, const MIDIPacketList* list) {
  gLog.reference = reference;
  gLog.packets = list->numPackets;
  gLog.firstByte = list->numPackets ? list->packet[0].data[0] : 0;
  ++gLog.calls;
}

long long AddressOf(void (*fn)(void*, const MIDIPacketList*)) {
  return static_cast<long long>(reinterpret_cast<intptr_t>(fn));
}

class CallbackTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    gLog.calls = 0;
    gLog.reference = nullptr;
  }
};

// The callback runs once per platform list, before the copy and without a Read handler; both
// halves of the pair must be set; SetCallback leaves Lasterror alone; Close gives the reference
// back.
TEST_F(CallbackTest, RunsOncePerListWhenBothHalvesAreSet) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj port = InputPort(c);
  Obj src = Endpoint(c, s.loopbackSource);
  Call(port, "ConnectSource", {Value(src)});
  Obj reference = Make("MidiPacketVKT");
  struct Case {
    const char* what;
    long long address;
    bool withReference;
    int calls;
  };
  const Case cases[] = {
      {"address and reference", AddressOf(CountingCallback), true, 2},
      {"nil reference", AddressOf(CountingCallback), false, 0},
      {"no address", 0, true, 0},
      // After a removal (the reference cleared, the address kept) a new pair runs again.
      {"address and reference again", AddressOf(CountingCallback), true, 2},
  };
  for (const Case& k : cases) {
    gLog.calls = 0;
    ASSERT_FALSE(H().Set(port, "Lasterror", Value(12345)).exception);
    Call(port, "SetCallback",
         {Value(k.address), k.withReference ? Value(reference) : Value(nullptr)});
    EXPECT_EQ(Lasterror(port), 12345) << k.what;
    EXPECT_EQ(Word(port, kCallbackReferenceOffset),
              k.withReference ? reinterpret_cast<uint64_t>(reference.get()) : 0u)
        << k.what;
    ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0xF8}), 0);
    ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0xFA}), 0);
    Deliver();
    EXPECT_EQ(gLog.calls, k.calls) << k.what;
    if (k.calls) {
      EXPECT_EQ(gLog.reference, reference.get()) << k.what;
      EXPECT_EQ(gLog.packets, 1u) << k.what;
      EXPECT_EQ(gLog.firstByte, 0xFA) << k.what;
    }
  }
  EXPECT_TRUE(reads_.empty());

  Call(port, "SetCallback", {Value(AddressOf(CountingCallback)), Value(reference)});
  const int64_t held = reference.RefCount();
  Call(port, "Close");
  EXPECT_EQ(reference.RefCount(), held - 1);
  EXPECT_EQ(Word(port, kCallbackReferenceOffset), 0u);
}

// A callback that stays inside until it sees the port's callback reference replaced, then gives
// a caller that does not wait for it every chance to give the previous reference back meanwhile.
// The reference is a string wrapper: its string loses a retain when the wrapper is destroyed.
std::atomic<bool> gEntered{false}, gReturned{false}, gFreedInside{false};
std::atomic<const uint8_t*> gPortRecord{nullptr};
std::atomic<CFTypeRef> gProbe{nullptr};
std::atomic<void*> gProbeWrapper{nullptr};

void BlockingCallback(void*, const MIDIPacketList*) {
  if (gEntered.exchange(true)) return;  // only the first list blocks
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto* const* reference = reinterpret_cast<void* const*>(gPortRecord.load() + 16);
  while (__atomic_load_n(reference, __ATOMIC_SEQ_CST) == gProbeWrapper.load() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  for (int i = 0; i < 2000 && !gFreedInside; ++i) {
    if (CFGetRetainCount(gProbe.load()) < 2) gFreedInside = true;
    std::this_thread::yield();
  }
  gReturned = true;
}

// The receive thread is inside the callback when the script replaces it, closes the port or drops
// the port: each returns only after the callback has, and only then gives back the reference,
// which the script had already dropped.
TEST_F(CallbackTest, ReplacingOrEndingWaitsForTheRunningCallback) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj src = Endpoint(c, s.loopbackSource);
  enum Action { Replace, Close, Drop };
  for (Action action : {Replace, Close, Drop}) {
    SCOPED_TRACE(action);
    Obj port = InputPort(c);
    Call(port, "ConnectSource", {Value(src)});
    gEntered = false;
    gReturned = false;
    gFreedInside = false;
    gLog.calls = 0;
    gPortRecord = port.Data("MidiObjectVKT");
    CFStringRef probe = CFStringCreateWithCString(nullptr, "probe", kCFStringEncodingUTF8);
    gProbe = probe;
    Obj first = H().WrapCF("CFStringVKT", probe);
    gProbeWrapper = first.get();
    Call(port, "SetCallback", {Value(AddressOf(BlockingCallback)), Value(first)});
    first.reset();  // held by the port alone from now on
    ASSERT_EQ(CFGetRetainCount(probe), 2);
    ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0xF8}), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!gEntered && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(gEntered);

    Obj second = Make("MidiPacketVKT");
    switch (action) {
      case Replace:
        Call(port, "SetCallback", {Value(AddressOf(CountingCallback)), Value(second)});
        break;
      case Close:
        Call(port, "Close");
        break;
      case Drop:
        port.reset();
        break;
    }
    EXPECT_TRUE(gReturned);
    EXPECT_FALSE(gFreedInside);
    EXPECT_EQ(CFGetRetainCount(probe), 1);  // the first wrapper went once the callback was out
    while (!gReturned && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(pf::WaitMidiIdle());  // the callback is done with the probe
    CFRelease(probe);
    if (action != Replace) continue;
    ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0xFC}), 0);
    Deliver();
    EXPECT_EQ(gLog.calls, 1);
    EXPECT_EQ(gLog.reference, second.get());
    Call(port, "Close");
  }
}

// A callback that holds the receive thread until the test lets it go.
std::atomic<bool> gHeld{false}, gLetGo{false};

void HeldCallback(void*, const MIDIPacketList*) {
  gHeld = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!gLetGo && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

// A list whose read procedure is running (here: held in the native callback) when the script
// disconnects its source and drops the endpoint: the event still names that endpoint, alive.
TEST_F(CallbackTest, DisconnectDuringTheReadProcedureKeepsTheEndpoint) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj port = InputPort(c);
  ListenRead(port);
  Obj reference = Make("MidiPacketVKT");
  Call(port, "SetCallback", {Value(AddressOf(HeldCallback)), Value(reference)});
  const int64_t before = H().LiveObjects();
  Obj src = Endpoint(c, s.loopbackSource);
  Call(port, "ConnectSource", {Value(src)});
  gHeld = false;
  gLetGo = false;
  ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0x90, 7, 7}), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!gHeld && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(gHeld);
  Call(port, "DisconnectSource", {Value(src)});
  EXPECT_EQ(Lasterror(port), 0);
  src.reset();
  gLetGo = true;
  Deliver();
  ASSERT_EQ(reads_.size(), 1u);
  ASSERT_TRUE(reads_[0].endpoint);
  EXPECT_EQ(HandleOf(reads_[0].endpoint), s.loopbackSource);
  reads_.clear();
  EXPECT_EQ(H().LiveObjects(), before);  // given back after the event
  Call(port, "Close");
}

}  // namespace
}  // namespace midi_test
