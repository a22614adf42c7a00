// The states of the classes that have more than the fresh object: open, closed, connected, in
// flight, unplugged (offline), removed with the platform object gone underneath.
#include <utility>

#include "sweep/sweep.h"

namespace sweep {

namespace {

// Request measures its data in these chunks, so the message still spans three of them if the chunk
// size changes.
constexpr size_t kSysexChunkBytes = pf::kSysexChunkBytes;

// A state whose object the given function makes (with what it needs kept in the scene).
State Of(std::string name, std::function<Obj(SweepTest&, Scene&)> make) {
  // The lambda keeps its own copy of make and starts from an empty Scene on each run, so one State
  // can be used for several scenes. The Scene is a local that is returned by value: a closure that
  // make puts into letGo or cleanup must copy what it needs and not hold a reference to s.
  return {std::move(name), [make](SweepTest& t) {
            Scene s;
            s.self = make(t, s);
            return s;
          }};
}

// A null object passes through untouched, so a state whose object could not be made stays null.
// The result of Close is ignored, and the same object comes back for the sweep to call after
// closing.
Obj Closed(SweepTest& t, Obj o) {
  if (o) t.H().Call(o, "Close");
  return o;
}

// Ends the client under an object that is already built. The argument o is evaluated before this
// body runs, so the last entry of s.keep is the client that building o has just pushed. The helper
// that makes o must therefore push its client, and nothing after it: back() on an empty keep is
// undefined.
Obj WithClient(SweepTest& t, Scene& s, Obj o, const char* clientMethod) {
  t.H().Call(s.keep.back(), clientMethod);
  return o;
}

// The call goes by method name, so this serves MidiPortVKT and MidiEventPortVKT alike. The source
// is the loopback one, the same that WithListWaiting injects into afterwards.
Obj Connected(SweepTest& t, Obj port) {
  t.H().Call(port, "ConnectSource", {Value(t.DeviceEndpoint(pf::Default().loopbackSource))});
  return port;
}

// An input port connected to a device's source that has sent, after which the device is taken
// away by takeAway (removed by its driver, or unplugged).
Obj ConnectedToADeviceThen(SweepTest& t, Scene& s, OSStatus (*takeAway)(MIDIObjectRef)) {
  // The device is made here rather than borrowed from pf::Default(), because it is about to be
  // taken away and the loopback device is shared with other states.
  Obj port = t.InputPort(s);
  MIDIDeviceRef dev = pf::AddDevice("sweep device");
  MIDIEndpointRef src = pf::AddSource(pf::AddEntity(dev, "sweep entity"), "sweep source");
  t.H().Call(port, "ConnectSource", {Value(t.DeviceEndpoint(src))});
  // Sent while the source is still there, so the port has had traffic from it before it goes.
  // Nothing waits for the delivery here, in contrast to WithListWaiting, and pending events are
  // not run.
  pf::InjectInput(src, {0x90, 0x3C, 0x7F});
  takeAway(dev);
  return port;
}

// How far Request takes the send: not begun, finished with its pending work run, or begun and
// left. Started gives a dependable in-flight state only if the caller has called pf::HoldSysex
// first; otherwise the send may be over before the sweep begins.
enum class Sending { No, ToTheEnd, Started };

// A request of a few chunks.
Obj Request(SweepTest& t, Obj destination, Sending send) {
  // A null destination leaves the property unset, which the "closed" state uses. The data is one
  // message over three chunks: Block puts 0xF0 first, 0xF7 last and 0x7F in between.
  Obj r = t.Make("MIDISysexSendRequestVKT");
  if (destination) t.H().Set(r, "Destination", Value(destination));
  t.H().Set(r, "Data", Value(t.Block(3 * kSysexChunkBytes)));
  if (send != Sending::No) t.H().Call(r, "Send");
  if (send == Sending::ToTheEnd) {
    // The order matters: the send has to be over before RunPending, or work that it queues on
    // finishing would still be waiting when the sweep starts.
    pf::WaitSysexIdle();
    t.H().RunPending();
  }
  return r;
}

// Endpoint and UniqueID are both taken from the same source, so the two properties of the entry
// agree with one another.
Obj ThruEntry(SweepTest& t) {
  Obj e = t.Make("MidiThruConnectionEndpointVKT");
  const MIDIEndpointRef src = pf::Default().loopbackSource;
  t.H().Set(e, "Endpoint", Value(t.DeviceEndpoint(src)));
  t.H().Set(e, "UniqueID", Value(t.UniqueID(src)));
  return e;
}

// The object swept is the one the Parameter property returns, not the one Connection passed to
// Create. The connection object is not put into s.keep; the platform's connection is ended by the
// cleanup that Connection queued.
Obj ReadBack(SweepTest& t, Scene& s) {
  return t.H().Get(t.Connection(s, nullptr), "Parameter").value.o;
}

// Produces an object whose connection was disposed through another one. Find looks up the owner id
// given to Connection, so the two strings must match; the objects it returns are closed, while c
// itself has had no Close call and still looks open from the script's side.
Obj FoundAndClosed(SweepTest& t, Scene& s) {
  Obj c = t.Connection(s, "sweep.find");
  host::Result found =
      t.H().CallShared("MidiThruConnectionVKT", "Find", {Value(t.H().MakeString("sweep.find"))});
  // If Find returns no object, the loop is skipped and c stays as it was created.
  if (found.value.o)
    for (const Obj& other : t.H().ArrayItems(found.value.o)) Closed(t, other);
  return c;
}

// A format 1 file of two tracks: a name, a tempo, a time and a key signature; a note, a
// system-exclusive message and a pitch bend.
Obj SmallFile(SweepTest& t) {
  // FileEvent and the MidiFileEventVKT states pick events by position, so inserting or reordering
  // events here changes what they test. A track chunk also states its own length in bytes, which
  // has to be changed along with its events.
  const std::vector<uint8_t> bytes = {
      'M',  'T',  'h',  'd',  0,    0,   0,    6,    0,    1, 0,    2,    0,    96,   'M',  'T',
      'r',  'k',  0,    0,    0,    30,  0,    0xFF, 0x03, 1, 'A',  0,    0xFF, 0x51, 3,    7,
      0xA1, 0x20, 0,    0xFF, 0x58, 4,   3,    2,    24,   8, 0,    0xFF, 0x59, 2,    0xFD, 1,
      0,    0xFF, 0x2F, 0,    'M',  'T', 'r',  'k',  0,    0, 0,    17,   0,    0x90, 60,   100,
      0x60, 0xF0, 2,    0x7D, 0xF7, 0,   0xE0, 0,    64,   0, 0xFF, 0x2F, 0};
  Obj f = t.Make("MidiFileVKT");
  t.H().Call(f, "Read", {Value(t.H().MakeMemoryBlock(bytes))});
  return f;
}

// A player of the small file through an output port of its own client to the loopback bus,
// looping (so it is still playing whatever the sweep takes), then `then` ("Play" leaves it so).
Obj Player(SweepTest& t, Scene& s, const char* then) {
  // OutputPort pushes its client into s.keep and nothing below pushes another, which lets
  // WithClient find that client when it wraps a player.
  Obj port = t.OutputPort(s);
  Obj p = t.Make("MidiFilePlayerVKT");
  t.H().Set(p, "File", Value(SmallFile(t)));
  t.H().Set(p, "Port", Value(port));
  t.H().Set(p, "Destination", Value(t.DeviceEndpoint(pf::Default().loopbackDestination)));
  t.H().Set(p, "Loop", Value(true));
  // File, port, destination and looping are all in place before Play. The paused and closed states
  // also pass through here, so they are reached from a running player and not from a fresh one.
  t.H().Call(p, "Play");
  // Compared as std::string, because == on two const char* would compare addresses. With "Play"
  // the method is not called a second time.
  if (std::string(then) != "Play") t.H().Call(p, then);
  return p;
}

// Both indices count from zero: (1, 0) is the first event of the second track, the note. A missing
// track gives a null object instead of a call on null. File and track are not kept in the scene,
// so they last beyond this call only if the event holds on to them itself.
Obj FileEvent(SweepTest& t, int track, int index) {
  Obj tr = t.H().Call(SmallFile(t), "Track", {Value(track)}).value.o;
  return tr ? t.H().Call(tr, "Event", {Value(index)}).value.o : Obj();
}

// ---- MIDI 2.0

Obj Name(SweepTest& t, const char* text) {
  // MakeCFString hands over a reference that is not released here: CFStringWrapper records the
  // string in ownerIds_, to be dealt with when the scene ends.
  return t.CFStringWrapper("CFStringVKT", MakeCFString(text));
}

// The client goes into s.keep both to outlive the objects made from it and to be the last entry,
// where WithClient looks for it.
Obj EventClient(SweepTest& t, Scene& s) {
  Obj c = t.Make("MidiEventClientVKT");
  t.H().Call(c, "Init", {Value(Name(t, "sweep event client"))});
  s.keep.push_back(c);
  return c;
}

// The rest of the scene plays a system before macOS 11: a protocol function called now would
// stop the process.
Obj BeforeMacOS11(Scene& s, Obj o) {
  // By now o has been made, since arguments are evaluated first, so building it could still use
  // the protocol functions. The switch is global to the process, so it is undone in letGo, which
  // runs before the scene's traffic.
  pf::SetSystemBefore11(true);
  s.letGo.push_back([] { pf::SetSystemBefore11(false); });
  return o;
}

// The port is made empty and handed to the client to be filled in. The result is ignored, so if
// the call fails the sweep gets a port that was not set up.
Obj EventPort(SweepTest& t, Scene& s, int protocol) {
  Obj c = EventClient(t, s);
  Obj p = t.Make("MidiEventPortVKT");
  t.H().Call(c, "CreateInputPortWithProtocol",
             {Value(Name(t, "sweep event in")), Value(protocol), Value(p)});
  return p;
}

// A port with a list delivered on the receive thread whose event waits for the main thread.
Obj WithListWaiting(SweepTest& t, Obj port) {
  // Connecting comes first, or the injected message would not reach the port. WaitMidiIdle lets
  // the receive thread finish, and RunPending is deliberately not called: it would run the waiting
  // event and end the state.
  Connected(t, port);
  pf::InjectInput(pf::Default().loopbackSource, {0x90, 0x3C, 0x40});
  pf::WaitMidiIdle();
  return port;
}

// The source is the call's return value, so a failure gives a null object, whereas
// EventDestination passes in an endpoint it made itself and returns that whatever the outcome.
Obj EventSource(SweepTest& t, Scene& s, int protocol) {
  Obj c = EventClient(t, s);
  return t.H()
      .Call(c, "CreateSourceWithProtocol", {Value(Name(t, "sweep event source")), Value(protocol)})
      .value.o;
}

Obj EventDestination(SweepTest& t, Scene& s, int protocol) {
  Obj c = EventClient(t, s);
  Obj e = t.Make("MidiEventEndpointVKT");
  t.H().Call(c, "CreateDestinationWithProtocol",
             {Value(Name(t, "sweep event destination")), Value(protocol), Value(e)});
  return e;
}

// Calls a shared method of the class, without an instance. If the method raises or returns
// nothing, the result is a null object, which callers pass on as it is.
Obj Message(SweepTest& t, const char* method, std::vector<Value> args) {
  return t.H().CallShared("MidiUMPMessageVKT", method, std::move(args)).value.o;
}

// A list of both kinds of packet: messages gathered at one time stamp, and a system-exclusive
// message in packets of its own.
Obj FilledEventList(SweepTest& t) {
  // The two messages at time stamp 1 are added first, so packet 0, which the MidiEventPacketVKT
  // state takes, is the one that gathers them and not a system-exclusive one.
  Obj list = t.Make("MidiEventListVKT");
  t.H().Call(list, "Add", {Value::U64(1), Value(Message(t, "NoteOn", {0, 1, 60, 0x8000, 0, 0}))});
  t.H().Call(list, "Add",
             {Value::U64(1), Value(Message(t, "ControlChange", {0, 1, 7, Value::U64(5)}))});
  host::Result sysex =
      t.H().CallShared("MidiUMPMessageVKT", "SysEx7", {Value(0), Value(t.Block(20))});
  // A 7-bit system-exclusive packet carries at most six data bytes, so the 20-byte block comes
  // back as several messages. They are added in array order with the same time stamp, which keeps
  // the parts in sequence.
  if (sysex.value.o)
    for (const Obj& m : t.H().ArrayItems(sysex.value.o))
      t.H().Call(list, "Add", {Value::U64(2), Value(m)});
  return list;
}

}  // namespace

// The fresh object is not listed, and a class without an entry has that state alone. State names
// become part of test names, where TestName drops punctuation and spaces and capitalises what
// follows: "unplugged (offline)" turns into "UnpluggedOffline". Two names of one class that differ
// just in punctuation would therefore clash.
const std::map<std::string, std::vector<State>>& States() {
  using T = SweepTest;
  using S = Scene;
  using Fate = SweepTest::DeviceFate;
  // Built once, on the first call, and then shared, so the returned reference stays valid.
  // Building it touches no platform object: the lambdas run when a State's make is called.
  static const std::map<std::string, std::vector<State>> states = {
      {"MidiClientVKT",
       {Of("open", [](T& t, S& s) { return t.OpenClient(s); }),
        Of("closed", [](T& t, S& s) { return Closed(t, t.OpenClient(s)); })}},
      {"MidiObjectVKT",
       {Of("around a device",
           [](T& t, S&) { return t.Wrap("MidiObjectVKT", pf::Default().loopbackDevice); })}},
      {"MidiDeviceVKT",
       {Of("plugged in",
           [](T& t, S&) { return t.Wrap("MidiDeviceVKT", pf::Default().loopbackDevice); }),
        Of("removed", [](T& t, S&) { return t.DeviceObject("MidiDeviceVKT", Fate::Removed); }),
        Of("unplugged (offline)",
           [](T& t, S&) { return t.DeviceObject("MidiDeviceVKT", Fate::Unplugged); })}},
      {"MidiEntityVKT",
       {Of("plugged in",
           [](T& t, S&) { return t.Wrap("MidiEntityVKT", pf::Default().loopbackEntity); }),
        Of("removed", [](T& t, S&) { return t.DeviceObject("MidiEntityVKT", Fate::Removed); }),
        Of("unplugged (offline)",
           [](T& t, S&) { return t.DeviceObject("MidiEntityVKT", Fate::Unplugged); })}},
      {"MidiEndpointVKT",
       {Of("a device destination",
           [](T& t, S&) { return t.DeviceEndpoint(pf::Default().loopbackDestination); }),
        Of("a device source",
           [](T& t, S&) { return t.DeviceEndpoint(pf::Default().loopbackSource); }),
        Of("a virtual source", [](T& t, S& s) { return t.VirtualSource(s); }),
        Of("a virtual destination", [](T& t, S& s) { return t.VirtualDestination(s); }),
        Of("a closed virtual destination",
           [](T& t, S& s) { return Closed(t, t.VirtualDestination(s)); }),
        Of("a virtual destination disposed with its client",
           [](T& t, S& s) { return WithClient(t, s, t.VirtualDestination(s), "Close"); }),
        Of("a virtual source disposed with its client",
           [](T& t, S& s) { return WithClient(t, s, t.VirtualSource(s), "Close"); }),
        Of("a removed source",
           [](T& t, S&) { return t.DeviceObject("MidiEndpointVKT", Fate::Removed); }),
        Of("an unplugged (offline) source",
           [](T& t, S&) { return t.DeviceObject("MidiEndpointVKT", Fate::Unplugged); }),
        Of("an unplugged (offline) destination",
           [](T& t, S&) { return t.DeviceObject("MidiEndpointVKT", Fate::Unplugged, true); })}},
      {"MidiPortVKT",
       {Of("an input port", [](T& t, S& s) { return t.InputPort(s); }),
        Of("an output port", [](T& t, S& s) { return t.OutputPort(s); }),
        Of("an input port connected to a source",
           [](T& t, S& s) { return Connected(t, t.InputPort(s)); }),
        Of("an input port connected to a source then removed",
           [](T& t, S& s) { return ConnectedToADeviceThen(t, s, pf::RemoveObject); }),
        Of("an input port connected to a source then unplugged (offline)",
           [](T& t, S& s) { return ConnectedToADeviceThen(t, s, pf::UnplugDevice); }),
        Of("a closed port", [](T& t, S& s) { return Closed(t, t.InputPort(s)); }),
        Of("a connected port disposed with its client",
           [](T& t, S& s) { return WithClient(t, s, Connected(t, t.InputPort(s)), "Close"); })}},
      {"MidiEventClientVKT",
       {Of("open", [](T& t, S& s) { return EventClient(t, s); }),
        Of("closed", [](T& t, S& s) { return Closed(t, EventClient(t, s)); }),
        Of("open on a system before macOS 11",
           [](T& t, S& s) { return BeforeMacOS11(s, EventClient(t, s)); })}},
      {"MidiEventPortVKT",
       {Of("of protocol 2", [](T& t, S& s) { return EventPort(t, s, 2); }),
        Of("of protocol 1 connected to a source",
           [](T& t, S& s) { return Connected(t, EventPort(t, s, 1)); }),
        Of("with a list waiting",
           [](T& t, S& s) { return WithListWaiting(t, EventPort(t, s, 2)); }),
        Of("closed with a list waiting",
           [](T& t, S& s) { return Closed(t, WithListWaiting(t, EventPort(t, s, 2))); }),
        Of("connected, disposed with its client",
           [](T& t, S& s) { return WithClient(t, s, Connected(t, EventPort(t, s, 2)), "Close"); }),
        Of("of protocol 2 on a system before macOS 11",
           [](T& t, S& s) { return BeforeMacOS11(s, EventPort(t, s, 2)); })}},
      {"MidiEventEndpointVKT",
       {Of("a virtual source of protocol 2", [](T& t, S& s) { return EventSource(t, s, 2); }),
        Of("a virtual source of protocol 1", [](T& t, S& s) { return EventSource(t, s, 1); }),
        Of("a virtual destination of protocol 2",
           [](T& t, S& s) { return EventDestination(t, s, 2); }),
        Of("a closed virtual destination",
           [](T& t, S& s) { return Closed(t, EventDestination(t, s, 1)); }),
        Of("a virtual source on a system before macOS 11",
           [](T& t, S& s) { return BeforeMacOS11(s, EventSource(t, s, 2)); })}},
      {"MidiEventListVKT",
       {Of("filled", [](T& t, S&) { return FilledEventList(t); }),
        Of("of protocol 1",
           [](T& t, S&) {
             Obj list = t.Make("MidiEventListVKT");
             // The protocol is set while the list is still empty, before a message of that
             // protocol is added.
             t.H().Set(list, "Protocol", Value(1));
             t.H().Call(list, "Add",
                        {Value::U64(0), Value(Message(t, "MIDI1ChannelVoice", {0, 0x90, 60, 1}))});
             return list;
           })}},
      {"MidiEventPacketVKT",
       {Of("of a list",
           [](T& t, S&) { return t.H().Call(FilledEventList(t), "Packet", {Value(0)}).value.o; })}},
      {"MidiUMPMessageVKT",
       {Of("a MIDI 2.0 note-on",
           [](T& t, S&) {
             return Message(t, "NoteOn", {3, 4, 60, 1, 2, 3});
           }),
        Of("a system-exclusive packet",
           [](T& t, S&) {
             // FromWords is given four words, but a system-exclusive packet is 64 bits long: its
             // content is in the first two and the others are zero.
             return Message(
                 t, "FromWords",
                 {Value::U64(0x30160102), Value::U64(0x03040506), Value::U64(0), Value::U64(0)});
           })}},
      {"MidiThruConnectionVKT",
       {Of("created", [](T& t, S& s) { return t.Connection(s, nullptr); }),
        Of("closed", [](T& t, S& s) { return Closed(t, t.Connection(s, nullptr)); }),
        Of("disposed through Find", FoundAndClosed)}},
      {"MIDISysexSendRequestVKT",
       {Of("ready",
           [](T& t, S&) {
             return Request(t, t.DeviceEndpoint(pf::Default().loopbackDestination), Sending::No);
           }),
        Of("sent",
           [](T& t, S&) {
             return Request(t, t.DeviceEndpoint(pf::Default().loopbackDestination),
                            Sending::ToTheEnd);
           }),
        Of("in flight",
           [](T& t, S& s) {
             // Held before its first chunk, and let go when the scene ends.
             pf::HoldSysex();
             // Queued right after the hold, so the sender is let go even if the steps below fail
             // to make a request. It runs ahead of the scene's traffic, which would otherwise meet
             // a sender that is still held.
             s.letGo.push_back([] { pf::ReleaseSysex(); });
             Obj r =
                 Request(t, t.DeviceEndpoint(pf::Default().loopbackDestination), Sending::Started);
             // Send may return before the sender has reached the hold. Waiting for it here makes
             // the state the same on each run: begun, with no chunk gone.
             pf::WaitSysexHeld();
             return r;
           }),
        Of("in flight to a virtual destination whose client ends first",
           [](T& t, S& s) {
             // The hold must come before Send, or the whole message could be delivered before the
             // client is closed.
             pf::HoldSysex();
             Obj r = Request(t, t.VirtualDestination(s), Sending::Started);
             pf::WaitSysexHeld();
             // Copied out of s.keep now, because the closure outlives this local view of the
             // scene. It is the client that VirtualDestination pushed.
             Obj client = s.keep.back();
             s.letGo.push_back([&t, client] {
               // Closing comes before the release, so the held send resumes towards a destination
               // whose client has already ended. In the opposite order it could finish first and
               // the case would not be tested.
               t.H().Call(client, "Close");
               pf::ReleaseSysex();
             });
             return r;
           }),
        Of("closed", [](T& t, S&) { return Closed(t, Request(t, Obj(), Sending::No)); }),
        Of("to a removed destination",
           [](T& t, S&) {
             // The last argument picks the device's destination; without it DeviceObject would
             // wrap the source.
             return Request(t, t.DeviceObject("MidiEndpointVKT", Fate::Removed, true), Sending::No);
           }),
        Of("to an unplugged (offline) destination",
           [](T& t, S&) {
             return Request(t, t.DeviceObject("MidiEndpointVKT", Fate::Unplugged, true),
                            Sending::No);
           })}},
      {"MidiPacketVKT",
       {Of("with data",
           [](T& t, S&) {
             Obj p = t.Make("MidiPacketVKT");
             // Block(3) gives 0xF0, 0x7F, 0xF7: the shortest block in which first byte, filler and
             // last byte are all present.
             t.H().Set(p, "DataMemory", Value(t.Block(3)));
             t.H().Set(p, "TimeStampValue", Value::U64(12345));
             return p;
           })}},
      {"MidiPacketListVKT", {Of("filled", [](T& t, S&) { return t.PacketList(3, 3); })}},
      {"MidiFileVKT", {Of("read from a file", [](T& t, S&) { return SmallFile(t); })}},
      {"MidiFilePlayerVKT",
       {Of("playing", [](T& t, S& s) { return Player(t, s, "Play"); }),
        Of("paused", [](T& t, S& s) { return Player(t, s, "Pause"); }),
        Of("closed", [](T& t, S& s) { return Player(t, s, "Close"); }),
        Of("playing when its port's client ends",
           [](T& t, S& s) { return WithClient(t, s, Player(t, s, "Play"), "Close"); })}},
      {"MidiFileTrackVKT",
       {Of("of a file",
           [](T& t, S&) { return t.H().Call(SmallFile(t), "Track", {Value(1)}).value.o; }),
        Of("removed from its file",
           [](T& t, S&) {
             Obj f = SmallFile(t);
             // Fetched before RemoveTrack, since afterwards index 0 would name the other track.
             // The object then stands for a track that its file no longer has, and the file itself
             // is not kept in the scene.
             Obj track = t.H().Call(f, "Track", {Value(0)}).value.o;
             t.H().Call(f, "RemoveTrack", {Value(0)});
             return track;
           })}},
      {"MidiFileEventVKT",
       {Of("a note", [](T& t, S&) { return FileEvent(t, 1, 0); }),
        Of("a tempo", [](T& t, S&) { return FileEvent(t, 0, 1); }),
        Of("a time signature", [](T& t, S&) { return FileEvent(t, 0, 2); }),
        Of("a system-exclusive message", [](T& t, S&) { return FileEvent(t, 1, 1); })}},
      {"MidiThruConnectionEndpointVKT",
       {Of("holding an endpoint", [](T& t, S&) { return ThruEntry(t); }),
        Of("closed", [](T& t, S&) { return Closed(t, ThruEntry(t)); })}},
      {"MidiThruConnectionParamsVKT",
       {Of("read back from a connection", ReadBack),
        Of("closed", [](T& t, S& s) { return Closed(t, ReadBack(t, s)); })}},
  };
  return states;
}

}  // namespace sweep
