// Thru connections of the in-process MIDI system: first cut, every call reports an unknown error
// until routing lands.
#include <cstring>

#include "midi_internal.h"

namespace pf {
namespace midi {

void ThruRouteLocked(MIDIEndpointRef, const std::vector<UInt8>&) {}

}  // namespace midi
}  // namespace pf

using namespace pf::midi;

extern "C" {

void MIDIThruConnectionParamsInitialize(MIDIThruConnectionParams* p) {
  if (!p) return;
  std::memset(p, 0, sizeof *p);
  for (int i = 0; i < 16; ++i) p->channelMap[i] = static_cast<UInt8>(i);
  p->highNote = 127;
}

OSStatus MIDIThruConnectionCreate(CFStringRef, CFDataRef, MIDIThruConnectionRef* outConnection) {
  if (outConnection) *outConnection = 0;
  return kMIDIUnknownError;
}

OSStatus MIDIThruConnectionDispose(MIDIThruConnectionRef) {
  return kMIDIUnknownError;
}

OSStatus MIDIThruConnectionGetParams(MIDIThruConnectionRef, CFDataRef* outConnectionParams) {
  if (outConnectionParams) *outConnectionParams = nullptr;
  return kMIDIUnknownError;
}

OSStatus MIDIThruConnectionSetParams(MIDIThruConnectionRef, CFDataRef) {
  return kMIDIUnknownError;
}

OSStatus MIDIThruConnectionFind(CFStringRef, CFDataRef* outConnectionList) {
  if (outConnectionList) *outConnectionList = nullptr;
  return kMIDIUnknownError;
}

}  // extern "C"
