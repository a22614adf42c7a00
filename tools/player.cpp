/*
 * Plays a MIDI file to the loopback bus and prints each message as it comes back, next to the
 * moment it was due. PlayFile loads a file from disk and ShowShortFile builds one in memory; both
 * end in PlayToBus, which opens a listening Session, sets up a player with its own output port and
 * runs the host's event loop until the player reports its end. The printing is done in callbacks
 * that use PlayToBus's local variables, so they must be taken off before it returns.
 */
#include "player.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "session.h"

namespace demo {

using host::Obj;
using host::Value;

namespace {

// Heads for the lines onArrival prints: due ends in column 13 and arrived in column 27, where the
// two times with their "ms" end.
const char* const kPlayHeader =
    "          due       arrived  at       chan   message          values";

Value Int(int64_t v) {
  return Value(static_cast<long long>(v));
}

// Plays `file` to "Bus 1" and prints what comes back until Finished; false on a failed step.
bool PlayToBus(host::Host& h, const Obj& file, double tempoScale, bool stamps = false) {
  // Has finds events as well as methods and properties, so one loop covers all three. Without
  // Finished the wait below could only run into its limit.
  for (const char* member : {"Play", "Finished", "TempoScale"})
    if (!Has(h, "MidiFilePlayerVKT", member)) {
      std::printf("  failed: the plugin has no MidiFilePlayerVKT.%s\n", member);
      return false;
    }
  Session s(h, false);
  if (!s.Ok() || !s.ListenToSources()) {
    std::printf("  failed: %s\n", s.Error().c_str());
    return false;
  }
  Obj port = h.New("MidiPortVKT");
  h.Call(s.Client(), "CreateOutputPort",
         {Value(h.WrapCF("CFStringVKT", CFSTR("demo player port"))), Value(port)});
  Obj player = h.New("MidiFilePlayerVKT");
  if (!player || !port) {
    std::printf("  failed: no player or port could be made\n");
    return false;
  }
  h.Set(player, "File", Value(file));
  h.Set(player, "Port", Value(port));
  h.Set(player, "Destination", Value(s.FindDestination("Bus 1")));
  h.Set(player, "TempoScale", Value(tempoScale));
  bool finished = false;
  h.SetHandler(player, "Finished", [&](const Obj&, const std::vector<Value>&) {
    finished = true;
    if (stamps)
      std::printf("finished\n");
    else
      std::printf("%10.3f ms                %-8s %-5s  %s\n", s.NowMs(), "player", "--",
                  "Finished");
  });
  // Stamp of the first arrival, 0 until there is one. Stamps are shown as their distance from it,
  // so the first line reads 0 whatever the clock stood at.
  uint64_t first = 0;
  s.onArrival = [&](const Session::Arrival& a) {
    if (stamps) {
      if (first == 0) first = a.stamp;
      const uint64_t ns =
          h.CallShared("MidiPacketVKT", "AbsoluteToNanoseconds", {Value::U64(a.stamp - first)})
              .value.u;
      std::printf("%llu %s\n", static_cast<unsigned long long>(ns), Hex(a.message.bytes).c_str());
      return;
    }
    std::string line = Session::Line(a);
    // Line starts with the due time ("%10.3f ms  "); the arrival goes after it.
    std::printf("%.13s %10.3f ms  %s\n", line.c_str(), s.NowMs(), line.substr(15).c_str());
  };
  const double duration = h.Get(file, "Duration").value.d;
  if (!stamps) std::printf("%s\n", kPlayHeader);
  h.Call(player, "Play");
  const int64_t e = h.Get(player, "Lasterror").value.i;
  bool ok = e == 0;
  if (!ok) std::printf("  failed: MidiFilePlayerVKT.Play: Lasterror %lld\n", (long long)e);
  if (ok) {
    // Allows the file's length at this tempo plus five seconds: a 10 s file at scale 2 gets 5000
    // ms + 5 s = 10 s. tempoScale divides here, so it must be above 0.
    const auto limit =
        std::chrono::milliseconds(static_cast<int64_t>(duration / tempoScale * 1e3)) +
        std::chrono::seconds(5);
    ok = h.RunUntil([&] { return finished; }, limit);
    if (!ok) std::printf("  failed: no Finished event\n");
  }
  // What is still on its way arrives before the session closes.
  h.RunUntil([] { return false; }, std::chrono::milliseconds(50));
  // The handler refers to locals of this call, so it has to go before they do.
  h.ClearHandler(player, "Finished");
  h.Call(player, "Close");
  h.Call(port, "Close");
  // The Session destructor still delivers queued messages, and by then first is gone, being
  // declared after s; a callback left set would use it after its end.
  s.onArrival = nullptr;
  return ok;
}

}  // namespace

int PlayFile(host::Host& h, const std::string& path, double tempoScale, bool stamps) {
  Obj file = h.New("MidiFileVKT");
  if (!file) return std::printf("failed: no MidiFileVKT could be made\n"), 1;
  if (!h.Call(file, "Load", {Value(h.MakeString(path))}).value.b) {
    std::printf("failed: cannot read %s: %s\n", path.c_str(),
                h.Get(file, "ErrorMessage").value.s.Bytes().c_str());
    return 1;
  }
  std::printf("Playing %s (format %lld, %lld tracks, %.3f s) to \"Bus 1\":\n", path.c_str(),
              (long long)h.Get(file, "Format").value.i,
              (long long)h.Get(file, "TrackCount").value.i, h.Get(file, "Duration").value.d);
  return PlayToBus(h, file, tempoScale, stamps) ? 0 : 1;
}

bool ShowShortFile(host::Host& h) {
  std::printf(
      "A short file: one track built with MidiFileEventVKT's builders, written, read back\n"
      "and played to \"Bus 1\" by a MidiFilePlayerVKT:\n");
  Obj file = h.New("MidiFileVKT");
  if (!file) return std::printf("  failed: no MidiFileVKT could be made\n"), false;
  Obj track = h.Call(file, "AddTrack").value.o;
  if (!track) return std::printf("  failed: MidiFileVKT.AddTrack gave nil\n"), false;
  auto add = [&](const Value& event) { h.Call(track, "Add", {event}); };
  const char* cls = "MidiFileEventVKT";
  // 480 ticks a quarter; 400,000 us a quarter: 120 ticks are 100 ms.
  add(h.CallShared(cls, "Tempo", {Value::U64(0), Int(400000)}).value);
  add(h.CallShared(cls, "Channel", {Value::U64(0), Int(0xC0), Int(11), Int(0)}).value);
  const int keys[] = {60, 64, 67, 72};
  for (int i = 0; i < 4; ++i) {
    // Notes start at ticks 0, 120, 240 and 360, and each is released 100 ticks later, 20 before
    // the next, so no two overlap.
    const uint64_t at = 120 * static_cast<uint64_t>(i);
    add(h.CallShared(cls, "Channel", {Value::U64(at), Int(0x90), Int(keys[i]), Int(96)}).value);
    add(h.CallShared(cls, "Channel", {Value::U64(at + 100), Int(0x80), Int(keys[i]), Int(0)})
            .value);
  }
  Obj bytes = h.Call(file, "Write").value.o;
  const size_t size = bytes ? h.MemoryBlockBytes(bytes).size() : 0;
  std::printf("  Write: %zu bytes (Lasterror %lld)\n", size,
              (long long)h.Get(file, "Lasterror").value.i);
  Obj back = h.New("MidiFileVKT");
  const bool read = back && bytes && h.Call(back, "Read", {Value(bytes)}).value.b;
  if (!read) return std::printf("  failed: the bytes did not read back\n"), false;
  Obj first = h.Call(back, "Track", {Int(0)}).value.o;
  std::printf("  read back: format %lld, %lld track, %lld events, %.3f s\n",
              (long long)h.Get(back, "Format").value.i,
              (long long)h.Get(back, "TrackCount").value.i,
              first ? (long long)h.Get(first, "EventCount").value.i : -1LL,
              h.Get(back, "Duration").value.d);
  // Plays the file that was read back, not the one built, so the written bytes are put to use.
  return PlayToBus(h, back, 1.0);
}

}  // namespace demo
