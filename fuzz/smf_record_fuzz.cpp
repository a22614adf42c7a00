// Recording untrusted packet bytes into a track, piece by piece: no byte received is dropped (an
// event holds at most the status byte running status left out on top), the track stays in tick
// order, and the file written from it reads back the same.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "check.h"
#include "smf/model.h"
#include "smf/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Input: pieces of one length byte (its low 6 bits: the piece's bytes, its top 2 bits: how
  // many ticks later than the last) and its bytes.
  smf::File file;
  file.tracks.resize(1);
  smf::TrackSlot slot;
  uint64_t tick = 0;
  size_t given = 0, i = 0;
  while (i < size) {
    const uint8_t head = data[i++];
    const size_t n = std::min<size_t>(head & 0x3F, size - i);
    tick += head >> 6;
    smf::RecordPacket(&file.tracks[0], &slot, tick, data + i, n);
    given += n;
    i += n;
  }
  const smf::Track& t = file.tracks[0];
  size_t kept = 0, channel = 0;
  for (size_t k = 0; k < t.events.size(); ++k) {
    const smf::Event& e = t.events[k];
    fuzz::Expect(k == 0 || t.events[k - 1].tick <= e.tick, "tick order");
    kept += e.data.size() + (e.kind == smf::Kind::Channel || e.kind == smf::Kind::SysEx ? 1 : 0);
    if (e.kind == smf::Kind::Channel) ++channel;
    if (e.kind == smf::Kind::Channel)
      fuzz::Expect(int(e.data.size()) == smf::ChannelDataLength(e.status), "whole messages");
  }
  fuzz::Expect(kept >= given && kept <= given + channel, "every byte received is kept", long(kept),
               long(given));
  std::vector<uint8_t> bytes = smf::Serialize(file);
  smf::File again;
  fuzz::Expect(smf::Parse(bytes.data(), bytes.size(), &again, nullptr, nullptr), "it reads");
  fuzz::Expect(again.tracks.size() == 1 && again.tracks[0].events.size() == t.events.size(),
               "the same events", long(again.tracks[0].events.size()), long(t.events.size()));
  for (size_t k = 0; k < t.events.size(); ++k)
    fuzz::Expect(again.tracks[0].events[k].data == t.events[k].data, "the same bytes", long(k));
  return 0;
}
