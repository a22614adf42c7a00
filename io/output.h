// Output: packet list objects to the platform's packed lists, and the members that send them
// (io/output.cpp). Send's path is declared in io/client_io.h, for the client class.
#pragma once

#include <cstddef>

#include "io/client_io.h"
#include "plugin/rb.h"
#include "plugin/sys_midi.h"

struct MidiObjectData;

// A MidiPacketListVKT as platform lists of at most packet_rule::kMaxListBytes each, one after
// another in one calloc'd block (the caller frees first), to go to the platform in order.
// Packets with no data are left out; a list object without data gives one list of no packets.
// Only a packet that fits in no list is cut, and only between messages or inside a
// system-exclusive message (which is then alone in each of its packets); its pieces keep its time
// stamp.
struct OutputLists {
  MIDIPacketList* first = nullptr;  // null: nil list object, no memory, or refused
  size_t count = 0;                 // lists in the block (1 or more when first is set)
  bool refused = false;             // data that cannot be cut soundly: nothing may be sent
};
// [main] [borrows]
OutputLists MakeMIDIPacketList(REALobject list);
// [any] [no refs] The list that follows list in an OutputLists block.
const MIDIPacketList* NextOutputList(const MIDIPacketList* list);
// [main] [no refs] Hands each list of out to send in order, stopping at the first status that is
// not 0; returns that status, or 0.
template <class Send>
OSStatus SendOutputLists(const OutputLists& out, Send send) {
  TAG_MAIN_THREAD();
  const MIDIPacketList* list = out.first;
  for (size_t i = 0; i < out.count; ++i, list = NextOutputList(list)) {
    const OSStatus status = send(list);
    if (status != 0) return status;
  }
  return 0;
}
// The status of data that cannot be cut soundly (the platform's generic parameter error).
constexpr OSStatus kRefusedListStatus = -50;

// [main] [borrows] Received after the member's trace, Lasterror -1 and its check of packets and
// Handle: the virtual source in source's Handle hands the lists to the clients listening to it,
// the status into its Lasterror.
void SourceReceived(MidiObjectData* source, REALobject packets);
// [main] [no refs] FlushOutput after the member's trace and Lasterror -1.
void FlushSourceOutput(MidiObjectData* endpoint);
