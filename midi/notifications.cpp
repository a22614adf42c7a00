// Setup-change notifications of a client, raised as the client's events. The platform calls
// MyNotify on the run loop of the thread that made the process's first client; the plugin makes
// its clients on the main thread, so that is the main thread unless other code in the process
// made a client on another thread first. Events are raised directly.
#include "io/client_io.h"  // setup changes end input connections to gone sources
#include "midi/classes.h"
#include "midi/object.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_cf.h"
#include "plugin/sys_midi.h"

namespace {

struct MessageInfo {
  const char* platformName;
  const char* eventLog;  // "Event <name>"; null for messages that raise no event
};

// Indexed by message ID - 1; the event index is the same position.
const MessageInfo kMessages[7] = {
    {"kMIDIMsgSetupChanged", "Event SetupChanged"},
    {"kMIDIMsgObjectAdded", "Event ObjectAdded"},
    {"kMIDIMsgObjectRemoved", "Event ObjectRemoved"},
    {"kMIDIMsgPropertyChanged", "Event PropertyChanged"},
    {"kMIDIMsgThruConnectionsChanged", "Event ThruConnectionsChanged"},
    {"kMIDIMsgSerialPortOwnerChanged", "Event SerialPortOwnerChanged"},
    {"kMIDIMsgIOError", nullptr},
};

// Wrap an object named by a notification; a type and its external variant are treated alike.
REALobject GetMidiObject(MIDIObjectRef ref, MIDIObjectType type) {
  DebugLog("GetMidiObject");
  if (ref == 0) return nullptr;
  switch (static_cast<uint32_t>(type) & 0xFu) {
    case kMIDIObjectType_Device:
      return MakeMidiDeviceVKT(ref);
    case kMIDIObjectType_Entity:
      return MakeMidiEntityVKT(ref);
    case kMIDIObjectType_Source:
    case kMIDIObjectType_Destination:
      return MakeMidiEndpointVKT(ref, false);
    default:
      return nullptr;
  }
}

typedef void (*PlainEventHandler)(REALobject client);
typedef void (*PairEventHandler)(REALobject client, REALobject first, REALobject second);

}  // namespace

void MyNotify(const MIDINotification* message, void* refCon) {
  TAG_MAIN_THREAD();
  if (!message) return;
  DebugLog("Got a MIDI Notification event.", static_cast<int32_t>(message->messageID));
  const SInt32 id = message->messageID;
  // A source may have gone with the change: input ports end their connections to it.
  if (id == kMIDIMsgSetupChanged || id == kMIDIMsgObjectRemoved) PortsHearSetupChange();
  if (!refCon || id < 1 || id > 7) return;
  const MessageInfo& info = kMessages[id - 1];
  DebugLog(info.platformName);
  if (!info.eventLog) return;  // I/O errors raise no event

  REALobject client = static_cast<REALobject>(refCon);
  const size_t eventIndex = static_cast<size_t>(id - 1);
  void* handler = FindEventHandler(client, MidiManagerClass, eventIndex);
  DebugLog(info.eventLog, static_cast<const void*>(handler));
  if (!handler) return;  // nothing is wrapped or locked for an event the script ignores

  // The lock keeps the client alive while its handler runs, even if the handler drops the last
  // script reference. The guards release in the order first, second, client.
  REALobject first = nullptr;
  REALobject second = nullptr;
  REALLockObject(client);
  rbFreeLater clientGuard(&client, nullptr);
  rbFreeLater secondGuard(&second, nullptr);
  rbFreeLater firstGuard(&first, nullptr);

  // The published records are larger than the header; a record too short for its kind is read
  // as naming nothing instead of reading past its end.
  const UInt32 size = message->messageSize;
  switch (id) {
    case kMIDIMsgObjectAdded:
    case kMIDIMsgObjectRemoved:
      if (size >= sizeof(MIDIObjectAddRemoveNotification)) {
        auto* n = reinterpret_cast<const MIDIObjectAddRemoveNotification*>(message);
        first = GetMidiObject(n->parent, n->parentType);
        second = GetMidiObject(n->child, n->childType);
      }
      break;
    case kMIDIMsgPropertyChanged:
      if (size >= sizeof(MIDIObjectPropertyChangeNotification)) {
        auto* n = reinterpret_cast<const MIDIObjectPropertyChangeNotification*>(message);
        first = GetMidiObject(n->object, n->objectType);
        // The wrapper holds its own retain: the platform releases the name after this callback.
        if (n->propertyName) second = NewCFObjectWithClassNameVKT(n->propertyName, "CFStringVKT");
      }
      break;
    default:
      break;
  }

  if (id == kMIDIMsgObjectAdded || id == kMIDIMsgObjectRemoved || id == kMIDIMsgPropertyChanged) {
    reinterpret_cast<PairEventHandler>(handler)(client, first, second);
  } else {
    reinterpret_cast<PlainEventHandler>(handler)(client);
  }
}
