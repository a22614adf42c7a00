/*
 * Sets up a MIDI thru connection, shows that it transforms what passes through it, then finds it
 * by its owner id, reads its settings back and removes it. ShowThru runs one ThruShow, whose
 * silent Session supplies the virtual destination, the sending and the record of arrivals. The
 * order is fixed: the destination must exist before Params can name it, Create needs those
 * parameters, and Play needs the connection. A failed step prints a line and makes the result
 * false.
 */
#include "thru.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "midi_text.h"
#include "session.h"

namespace demo {
namespace {

using host::Obj;
using host::Value;

constexpr const char* kOwnerID = "demo.thru";  // also in Create, as a CFSTR

// The platform's transform kinds.
constexpr int kTransformAdd = 8;
constexpr int kTransformScale = 9;
constexpr int kScaleOne = 0x1000;  // scale factors carry 12 fraction bits

Value Int(int64_t v) {
  return Value(static_cast<long long>(v));
}

// Puts a transform into words; a kind not listed here shows its raw numbers. A scale shows both
// the stored value and the factor, so 3072 reads "scale 3072 (x0.75)". The cast makes the division
// a floating-point one, without which the factor would come out as 0.
std::string TransformText(int64_t kind, int64_t param) {
  switch (kind) {
    case 0:
      return "none";
    case 1:
      return "filtered out";
    case 2:
      return "mapped to control " + std::to_string(param);
    case kTransformAdd:
      return "add " + std::to_string(param);
    case kTransformScale: {
      char buf[48];
      std::snprintf(buf, sizeof buf, "scale %lld (x%.3g)", static_cast<long long>(param),
                    static_cast<double>(param) / kScaleOne);
      return buf;
    }
    case 10:
      return "at least " + std::to_string(param);
    case 11:
      return "at most " + std::to_string(param);
    case 12:
      return "through map " + std::to_string(param);
    default:
      return "kind " + std::to_string(kind) + ", parameter " + std::to_string(param);
  }
}

class ThruShow {
 public:
  // The session gets false for printing because Play lays out the arrivals in a table of its own.
  explicit ThruShow(host::Host& h) : h_(h), s_(h, false) {}

  bool Run() {
    std::printf(
        "Thru connection from \"Bus 1\" to \"demo in\": channel 1 to channel 10, notes +12,\n"
        "velocity x0.75, owner id \"%s\"\n",
        kOwnerID);
    for (const char* m : {"Create", "Parameter", "Find", "Close"})
      if (!Has(h_, "MidiThruConnectionVKT", m)) {
        std::printf("  failed: the plugin has no MidiThruConnectionVKT.%s\n", m);
        return false;
      }
    if (!s_.Ok()) return Report("session");
    if (!s_.MakeVirtualDestination()) return Report("virtual destination");
    Obj bus = s_.FindSource("Bus 1");
    if (!bus) return Say("  no source \"Bus 1\"");

    Obj params = Params(bus, s_.VirtualDestination());
    if (!params) return false;
    Obj made = h_.New("MidiThruConnectionVKT");
    if (!made) return Say("  no MidiThruConnectionVKT could be made");
    auto r = h_.Call(made, "Create",
                     {Value(h_.WrapCF("CFStringVKT", CFSTR("demo.thru"))), Value(params)});
    // Closed as soon as Create has returned and before its result is looked at, so the parameter
    // set is released on the failure paths too.
    h_.Call(params, "Close");
    // The status is printed before the exception is tested, so a Create that raised one shows
    // both.
    int64_t status = h_.Get(made, "Lasterror").value.i;
    std::printf("  Create: Lasterror %lld\n", static_cast<long long>(status));
    if (r.exception)
      return Say("  Create raised " + r.exception->className + ": " + r.exception->message);
    if (status != 0) return false;

    bool ok = Play();
    // The call stands before && ok so that it runs even when Play failed. CoreMIDI keeps a
    // connection that has an owner id after its client is gone, so skipping the removal would
    // leave it in the system.
    ok = FindReadRemove() && ok;
    return ok;
  }

 private:
  // A step that did not work, a member the plugin lacks included. Always false.
  bool Report(const char* what) {
    return Say(std::string("  ") + what + ": failed: " + s_.Error());
  }

  bool Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    return false;
  }

  // Describes one end of the connection by its endpoint object and by that endpoint's unique ID.
  // Returns nil when the entry cannot be made; Params tests for that.
  Obj Entry(const Obj& endpoint) {
    Obj e = h_.New("MidiThruConnectionEndpointVKT");
    if (!e) return e;
    Obj uniqueIDKey = h_.CallShared("MidiObjectVKT", "kMIDIPropertyUniqueID").value.o;
    h_.Set(e, "Endpoint", Value(endpoint));
    h_.Set(e, "UniqueID", Int(h_.Call(endpoint, "IntegerProperty", {Value(uniqueIDKey)}).value.i));
    return e;
  }

  Obj Transform(int64_t kind, int64_t param) {
    Obj t = h_.New("MidiThruConnectionTransformVKT");
    if (!t) return t;
    h_.Set(t, "Transform", Int(kind));
    h_.Set(t, "Parameter", Int(param));
    return t;
  }

  // A parameter set starts all zero: every channel mapped to channel 1 and a note range of 0 to
  // 0, so the whole map and the ranges are set.
  Obj Params(const Obj& source, const Obj& destination) {
    Obj p = h_.New("MidiThruConnectionParamsVKT");
    Obj src = Entry(source), dst = Entry(destination);
    // With 0x1000 (4096) as a factor of one, three quarters is 3072: a velocity of 100 becomes 75,
    // and 80 becomes 60. Adding 12 raises a note by an octave, so C4 (60) becomes 72.
    Obj notes = Transform(kTransformAdd, 12),
        velocity = Transform(kTransformScale, 3 * kScaleOne / 4);
    // Everything is made first and tested once, so no set is handed on with a part missing.
    if (!p || !src || !dst || !notes || !velocity) {
      Say("  the parameter set cannot be made");
      return Obj();
    }
    h_.Assign(p, "Source", {Int(0)}, Value(src));
    h_.Assign(p, "Destination", {Int(0)}, Value(dst));
    // Channels count from 0 in the map: entry 0 (channel 1) gets 9 (channel 10), and every other
    // entry gets its own number.
    for (int ch = 0; ch < 16; ++ch) h_.Assign(p, "ChannelMap", {Int(ch)}, Int(ch == 0 ? 9 : ch));
    h_.Set(p, "LowNote", Int(0));
    h_.Set(p, "HighNote", Int(127));
    h_.Set(p, "LowVelocity", Int(0));
    h_.Set(p, "HighVelocity", Int(127));
    h_.Set(p, "NoteNumber", Value(notes));
    h_.Set(p, "Velocity", Value(velocity));
    return p;
  }

  // Into the loopback bus; the connection takes it from the bus's source to "demo in".
  bool Play() {
    std::vector<Message> phrase;
    std::string error;
    // Eight messages that exercise each setting. The first should come out on channel 10 as note
    // 72 at velocity 75. The control change and pitch bend show the channel map alone, and the
    // notes on channel 2 keep their channel but are still raised and scaled.
    ParseMessages(SplitWords("note-on 1 C4 100  note-on 1 G4 80  cc 1 7 100  note-on 2 E4 64 "
                             "pb 1 10000  note-off 1 C4 0  note-off 1 G4 0  note-off 2 E4 0"),
                  &phrase, &error);
    std::printf("  Into \"Bus 1\", and out of the connection at \"demo in\":\n");
    std::printf("    %-44s %s\n", "sent", "arrived");
    // Spaced 2 ms apart, so the time stamps give the messages a definite order, which the table
    // below relies on to pair them.
    if (!s_.Send(s_.FindDestination("Bus 1"), phrase, 2)) return Report("send");
    h_.RunUntil([&] { return s_.ArrivalsAt("demo in").size() >= phrase.size(); },
                std::chrono::seconds(3));
    // The wait ends as soon as enough messages are in; this lets any surplus arrive so that the
    // table shows it.
    h_.RunPending();
    std::vector<Session::Arrival> got = s_.ArrivalsAt("demo in");
    Decoder sentDecoder;
    // Runs to the longer of the two lists, so a missing message shows as "(nothing)" and an extra
    // one gets a row with an empty left side.
    for (size_t i = 0; i < phrase.size() || i < got.size(); ++i) {
      std::string sent, arrived = "(nothing)";
      // What was sent goes through a decoder as well, so both columns use the same wording and can
      // be compared by eye.
      if (i < phrase.size())
        for (const auto& d : sentDecoder.Feed(phrase[i].bytes)) sent = Short(d);
      if (i < got.size()) arrived = Short(got[i].message);
      std::printf("    %-44s %s\n", sent.c_str(), arrived.c_str());
    }
    // Only the number of arrivals decides the result; the values are shown and not checked.
    if (got.size() < phrase.size())
      return Say("  failed: only " + std::to_string(got.size()) + " of " +
                 std::to_string(phrase.size()) + " messages came out of the connection");
    return true;
  }

  static std::string Short(const Decoder::Decoded& d) {
    return "ch " + std::to_string(d.channel) + "  " + d.name + "  " + d.values;
  }

  bool FindReadRemove() {
    // The search goes by owner id, so it also returns connections with that id left from an
    // earlier run. All of them are read and closed below.
    std::vector<Obj> found = Find();
    std::printf("  Find(\"%s\"): %zu connection%s\n", kOwnerID, found.size(),
                found.size() == 1 ? "" : "s");
    if (found.empty()) return false;
    bool ok = true;
    for (const Obj& c : found) {
      auto r = h_.Get(c, "Parameter");
      if (r.exception || !r.value.o) {
        ok = Say("  Parameter: " + (r.exception ? r.exception->message : "nil") + ", Lasterror " +
                 std::to_string(h_.Get(c, "Lasterror").value.i));
        // A connection that cannot be read does not stop the others, and it is still closed in the
        // next loop.
        continue;
      }
      PrintParams(r.value.o);
      // The parameter object that was read is closed separately from the connection it describes.
      h_.Call(r.value.o, "Close");
    }
    for (const Obj& c : found) {
      h_.Call(c, "Close");
      int64_t status = h_.Get(c, "Lasterror").value.i;
      std::printf("  Close: Lasterror %lld\n", static_cast<long long>(status));
      ok = status == 0 && ok;
    }
    // Searching again confirms the removal: the step succeeds only if nothing with this owner id
    // is left.
    std::vector<Obj> after = Find();
    std::printf("  Find(\"%s\") again: %zu connection%s\n", kOwnerID, after.size(),
                after.size() == 1 ? "" : "s");
    return after.empty() && ok;
  }

  std::vector<Obj> Find() {
    auto r = h_.CallShared("MidiThruConnectionVKT", "Find", {Value(h_.MakeString(kOwnerID))});
    // A nil result counts as no connections, which FindReadRemove treats as a failure on its first
    // search and as the wanted outcome on its second.
    return r.value.o ? h_.ArrayItems(r.value.o) : std::vector<Obj>();
  }

  // An entry whose endpoint is absent or nameless shows "?" for the name and still prints the
  // stored unique ID.
  std::string EntryText(const Obj& entry) {
    if (!entry) return "(none)";
    Obj endpoint = h_.Get(entry, "Endpoint").value.o;
    Value name = endpoint ? h_.Get(endpoint, "Name").value : Value();
    return "\"" + (name.s ? name.s.Bytes() : std::string("?")) + "\"  unique ID " +
           std::to_string(h_.Get(entry, "UniqueID").value.i);
  }

  int64_t Get(const Obj& o, const char* property) { return h_.Get(o, property).value.i; }

  void PrintParams(const Obj& p) {
    std::printf("  Parameter, as the script reads it back:\n");
    for (const char* side : {"Source", "Destination"}) {
      // One side becomes a std::string so that the text is compared; two plain char pointers would
      // be compared by address.
      int64_t count = Get(p, side == std::string("Source") ? "SourcesCount" : "DestinationsCount");
      std::printf("    %-16s %lld:", side == std::string("Source") ? "sources" : "destinations",
                  static_cast<long long>(count));
      // CoreMIDI allows at most eight endpoints on a side, so the loop stops there whatever count
      // was read.
      for (int64_t i = 0; i < count && i < 8; ++i)
        std::printf("  %s", EntryText(h_.Call(p, side, {Int(i)}).value.o).c_str());
      std::printf("\n");
    }
    // The channels that move or are dropped; the others keep their channel.
    std::string map;
    for (int ch = 0; ch < 16; ++ch) {
      int64_t to = h_.Call(p, "ChannelMap", {Int(ch)}).value.i;
      if (to == ch) continue;
      // Both numbers are raised by one to read as musicians count channels, so entry 0 holding 9
      // prints "channel 1 to 10". The value 255 means that the channel's messages are dropped.
      map += (map.empty() ? "" : ", ") + std::string("channel ") + std::to_string(ch + 1) +
             (to == 255 ? " dropped" : " to " + std::to_string(to + 1));
    }
    std::printf("    %-16s %s%s\n", "channel map", map.empty() ? "" : (map + "; ").c_str(),
                map.empty() ? "every channel kept" : "the others kept");
    std::printf("    %-16s notes %lld..%lld, velocities %lld..%lld\n", "ranges",
                static_cast<long long>(Get(p, "LowNote")),
                static_cast<long long>(Get(p, "HighNote")),
                static_cast<long long>(Get(p, "LowVelocity")),
                static_cast<long long>(Get(p, "HighVelocity")));
    for (const char* t : {"NoteNumber", "Velocity", "KeyPressure", "ChannelPressure",
                          "ProgramChange", "PitchBend"}) {
      // The names in the list serve both as property names and as row labels. A transform that is
      // nil reads as "none", the same as one of kind 0.
      Obj transform = h_.Get(p, t).value.o;
      std::string text =
          transform ? TransformText(Get(transform, "Transform"), Get(transform, "Parameter"))
                    : "none";
      std::printf("    %-16s %s\n", t, text.c_str());
    }
    std::printf(
        "    %-16s SysEx %lld, MTC %lld, BeatClock %lld, TuneRequest %lld, AllControls %lld\n",
        "filter out", static_cast<long long>(Get(p, "FilterOutSysEx")),
        static_cast<long long>(Get(p, "FilterOutMTC")),
        static_cast<long long>(Get(p, "FilterOutBeatClock")),
        static_cast<long long>(Get(p, "FilterOutTuneRequest")),
        static_cast<long long>(Get(p, "FilterOutAllControls")));
    std::printf("    %-16s control transforms %lld, value maps %lld\n", "also",
                static_cast<long long>(Get(p, "ControlTransformsCount")),
                static_cast<long long>(Get(p, "MapsCount")));
  }

  host::Host& h_;
  Session s_;
};

}  // namespace

bool ShowThru(host::Host& h) {
  // The temporary object lives until the end of this statement, so its session is closed before
  // the caller gets the result.
  return ThruShow(h).Run();
}

}  // namespace demo
