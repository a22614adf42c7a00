// Reading untrusted bytes as a Standard MIDI File: any input either reads or is refused with an
// error inside the data, never reads past it, never allocates past what it holds, always ends;
// a refusal leaves the file as it was. What reads is written, read again and must give the same
// file, and writing that gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "smf/model.h"

namespace {

UNTRACED bool SameEvents(const smf::Track& a, const smf::Track& b) {
  if (a.events.size() != b.events.size() || smf::End(a) != smf::End(b)) return false;
  for (size_t i = 0; i < a.events.size(); ++i) {
    const smf::Event& x = a.events[i];
    const smf::Event& y = b.events[i];
    if (x.tick != y.tick || x.kind != y.kind || x.status != y.status || x.metaType != y.metaType ||
        x.data != y.data)
      return false;
  }
  return true;
}

UNTRACED bool SameFile(const smf::File& a, const smf::File& b) {
  if (a.format != b.format || a.division != b.division || a.tracks.size() != b.tracks.size() ||
      a.chunks.size() != b.chunks.size())
    return false;
  for (size_t i = 0; i < a.tracks.size(); ++i)
    if (!SameEvents(a.tracks[i], b.tracks[i])) return false;
  for (size_t i = 0; i < a.chunks.size(); ++i)
    if (a.chunks[i].data != b.chunks[i].data ||
        std::string(a.chunks[i].type, 4) != std::string(b.chunks[i].type, 4) ||
        std::min(a.chunks[i].beforeTrack, a.tracks.size()) !=
            std::min(b.chunks[i].beforeTrack, b.tracks.size()))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A marker file: a refusal must leave it exactly as it was.
  smf::File file;
  file.format = 2;
  file.division = 0xE728;
  file.tracks.resize(1);
  file.tracks[0].endTick = 77;
  std::string error;
  size_t offset = 0;
  smf::Error code = smf::kOk;
  const bool ok = smf::Parse(data, size, &file, &error, &offset, &code);
  if (!ok) {
    fuzz::Expect(code != smf::kOk && !error.empty(), "a refusal says why");
    fuzz::Expect(offset <= size, "the offset is inside the data", long(offset), long(size));
    fuzz::Expect(file.format == 2 && file.division == 0xE728 && file.tracks.size() == 1 &&
                     file.tracks[0].endTick == 77 && file.tracks[0].events.empty(),
                 "a refusal leaves the file");
    return 0;
  }
  fuzz::Expect(code == smf::kOk && error.empty(), "success is kOk");
  size_t held = 0;
  for (const smf::Track& t : file.tracks)
    for (const smf::Event& e : t.events) held += e.data.size();
  fuzz::Expect(held <= size, "no more bytes kept than read", long(held), long(size));

  std::vector<uint8_t> bytes;
  std::string why;
  fuzz::Expect(smf::Serialize(file, &bytes, &why), "what was read can be written");
  smf::File again;
  fuzz::Expect(smf::Parse(bytes.data(), bytes.size(), &again, &error, &offset),
               "what was written reads", long(offset));
  fuzz::Expect(SameFile(file, again), "written and read again: the same file");
  fuzz::Expect(smf::Serialize(again) == bytes, "written twice: the same bytes");

  // The time functions on whatever tempo map the input made.
  for (int track : {-1, 0}) {
    smf::TempoMap map = smf::TempoMap::Of(file, track);
    const uint64_t end = smf::End(file, track);
    const double s = map.TicksToSeconds(end);
    fuzz::Expect(s >= 0, "time runs forward");
    const uint64_t ns = map.TicksToNanoseconds(end);
    if (ns < (uint64_t(1) << 60) && smf::ValidDivision(file.division)) {
      // The nearest tick to a tick's own time is that tick, or one as near when ticks are
      // shorter than the nanosecond the time was rounded to.
      const uint64_t back = map.NanosecondsToTicks(ns);
      const uint64_t again = map.TicksToNanoseconds(back);
      fuzz::Expect(back == end || (again >= ns ? again - ns : ns - again) <= 1,
                   "nanoseconds to ticks comes back", long(back), long(end));
      if (end > 0)
        fuzz::Expect(map.TicksToNanoseconds(end - 1) <= ns, "time never runs back", long(end));
    }
  }
  std::vector<uint8_t> msg;
  for (const smf::Event* e : smf::Merged(file, -1)) smf::MessageBytes(*e, &msg);
  return 0;
}
