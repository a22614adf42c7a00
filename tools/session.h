// The demo's MIDI session, made of the plugin's classes as a script uses them: a client, an input
// port on the system's sources, a virtual destination, an output port, packet lists and
// system-exclusive requests. What arrives is printed one line per message as it comes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"
#include "midi_text.h"

namespace demo {

// Whether the plugin registered a member of that name (method, property or event, along the
// superclass chain); the demo names a member that is not there rather than calling it.
bool Has(host::Host& h, const std::string& className, const std::string& member);

// The column heads above Session::Line.
extern const char* const kArrivalHeader;
// The demo's virtual source, fed with Received.
extern const char* const kVirtualSourceName;

class Session {
 public:
  struct Arrival {
    double ms = 0;         // packet time stamp, from the session's start, converted
    uint64_t stamp = 0;    // the packet's time stamp itself, in host clock ticks
    std::string receiver;  // "Bus 1" (a source) or "demo in" (the virtual destination)
    Decoder::Decoded message;
  };

  explicit Session(host::Host& h, bool print = true);
  ~Session();  // closes everything it made
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Ok() const { return ok_; }
  void SetPrint(bool print) { print_ = print; }
  // What the last failure was: a failed call, or a member the plugin does not register.
  const std::string& Error() const { return error_; }

  // Connects the input port to every source of the system; false if there is none.
  bool ListenToSources();
  // Makes the virtual destination "demo in" and listens on it. False when either failed; when
  // only listening did, VirtualDestination() is set.
  bool MakeVirtualDestination();
  const host::Obj& VirtualDestination() const { return virtualDestination_; }
  // Makes the virtual source "demo out" and connects the input port to it.
  bool MakeVirtualSource();
  const host::Obj& VirtualSource() const { return virtualSource_; }
  const std::vector<host::Obj>& Sources() const { return sources_; }
  const host::Obj& Client() const { return client_; }

  // A destination by name, by index in the system's list, or "virtual"; nil if none.
  host::Obj FindDestination(const std::string& which);
  host::Obj FindSource(const std::string& name);
  std::string NameOf(const host::Obj& o);

  // Sends the messages to the destination in order: each run of channel and real-time messages
  // as one packet list (spacingMs apart by time stamp when not 0), each system-exclusive message
  // by a request of its own, whose Complete event is waited for and printed. False, with
  // Error(), on a failure.
  bool Send(const host::Obj& destination, const std::vector<Message>& messages,
            double spacingMs = 0);

  // Feeds the messages to the virtual source with Received, one packet list each (spacingMs
  // apart when not 0), each stamped with the current time. False, with Error(), on a failure.
  bool Feed(const std::vector<Message>& messages, double spacingMs = 0);

  // Runs the main loop until count messages have arrived in all or timeoutMs has passed;
  // true when they did.
  bool WaitForArrivals(size_t count, int timeoutMs);
  const std::vector<Arrival>& Arrivals() const { return arrivals_; }
  std::vector<Arrival> ArrivalsAt(const std::string& receiver) const;
  void Forget() { arrivals_.clear(); }
  // Called for each arrival after it is recorded (and printed).
  std::function<void(const Arrival&)> onArrival;

  // "  12.345 ms  Bus 1    ch 1   note-on          key 60 (C4)  velocity 100"
  static std::string Line(const Arrival& a);
  static void PrintLine(const Arrival& a);
  double NowMs();
  // The host clock through MidiPacketVKT.CurrentTime, in ticks.
  uint64_t CurrentTime();
  // A time stamp as milliseconds since the session's start; a span of milliseconds as ticks.
  double MsSinceStart(uint64_t stamp);
  uint64_t TicksIn(double ms);

 private:
  bool SendSysex(const host::Obj& destination, const Message& m);
  void OnRead(const std::string& receiver, const host::Value& list);
  bool Fail(const std::string& text);
  bool Lack(const std::string& classAndMember);

  host::Host& h_;
  bool print_;
  bool ok_ = false;
  std::string error_;
  host::Obj client_, inputPort_, outputPort_, virtualDestination_, virtualSource_;
  std::vector<host::Obj> sources_;  // connected to the input port
  uint64_t start_ = 0;              // host clock at the start, in ticks
  std::map<std::string, Decoder> decoders_;
  std::vector<Arrival> arrivals_;
};

}  // namespace demo
