// A process of its own for the unique-ID test: prints the unique ID of a virtual source a client
// makes and that of the default setup's loopback device, as "source device". An argument is a
// seed to fix first.
#include <cstdio>
#include <cstdlib>

#include "pf/control.h"
#include "pf/coremidi.h"
#include "pf/midi_control.h"

int main(int argc, char** argv) {
  pf::SetMainThread();
  if (argc > 1) pf::SetUniqueIDSeed(static_cast<UInt32>(std::strtoul(argv[1], nullptr, 10)));
  pf::ResetMidi();
  CFStringRef name = CFStringCreateWithCString(nullptr, "probe", kCFStringEncodingUTF8);
  MIDIClientRef client = 0;
  MIDIEndpointRef source = 0;
  SInt32 sourceId = 0, deviceId = 0;
  if (MIDIClientCreate(name, nullptr, nullptr, &client) != 0 ||
      MIDISourceCreate(client, name, &source) != 0 ||
      MIDIObjectGetIntegerProperty(source, kMIDIPropertyUniqueID, &sourceId) != 0 ||
      MIDIObjectGetIntegerProperty(pf::Default().loopbackDevice, kMIDIPropertyUniqueID,
                                   &deviceId) != 0)
    return 1;
  MIDIClientDispose(client);
  CFRelease(name);
  std::printf("%d %d\n", static_cast<int>(sourceId), static_cast<int>(deviceId));
  return 0;
}
