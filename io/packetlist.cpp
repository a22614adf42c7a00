// Packet-list conversion: first cut, placeholders until the conversion lands.
#include "io/packetlist.h"

MIDIPacketList* MakeMIDIPacketList(REALobject) {
  return nullptr;
}
MIDIPacketList* CopyPacketList(const MIDIPacketList*) {
  return nullptr;
}
REALobject MakeMyPacketList(const MIDIPacketList*) {
  return nullptr;
}
