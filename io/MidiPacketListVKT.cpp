// MidiPacketListVKT: an ordered list of packet objects, one lock held per entry. Count is
// field-backed, so every reader bounds itself by the item array's own slot count as well.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "io/arraycheck.h"
#include "io/classes.h"
#include "io/packetlist.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"

// ---- Item arrays (io/packetlist.h)

REALobject* NewItemArray(size_t slots) {
  if (slots == 0 || slots > SIZE_MAX / sizeof(REALobject) - 1) return nullptr;
  auto* block = static_cast<REALobject*>(calloc(slots + 1, sizeof(REALobject)));
  if (!block) return nullptr;
  const uint64_t n = slots;
  memcpy(&block[0], &n, sizeof n);
  return block + 1;
}

size_t ItemArraySlots(const REALobject* items) {
  if (!items) return 0;
  uint64_t n;
  memcpy(&n, items - 1, sizeof n);
  return static_cast<size_t>(n);
}

void FreeItemArray(REALobject* items) {
  if (items) free(items - 1);
}

size_t ListEntries(const MidiPacketListData* d) {
  if (!d->items || d->count <= 0) return 0;
  const size_t slots = ItemArraySlots(d->items);
  const auto count = static_cast<uint64_t>(d->count);
  return count < slots ? static_cast<size_t>(count) : slots;
}

void EmptyPacketList(MidiPacketListData* d) {
  TAG_MAIN_THREAD();
  // Detach first: whatever a release sets off finds the list already empty. Every slot is ours,
  // also those a script hid by lowering Count.
  REALobject* items = d->items;
  const size_t slots = ItemArraySlots(items);
  d->items = nullptr;
  d->count = 0;
  for (size_t i = 0; i < slots; ++i) {
    if (items[i]) REALUnlockObject(items[i]);
    items[i] = nullptr;
  }
  FreeItemArray(items);
}

// ---- The class

namespace {

void MidiPacketListDestructor(REALobject self) {
  EmptyPacketList(PacketListData(self));
}

REALobject GetItem(REALobject self, int64_t index) {
  const MidiPacketListData* d = PacketListData(self);
  if (index < 0 || static_cast<uint64_t>(index) >= ListEntries(d)) return nullptr;
  REALobject packet = d->items[index];
  // The caller's reference; the list keeps its own. Unlocked, the script would free the list's.
  if (!packet || !REALLockObject(packet)) return nullptr;
  return packet;
}

int8_t FillList(REALobject self, REALarray packets) {
  DebugLog("FillList");
  MidiPacketListData* d = PacketListData(self);
  EmptyPacketList(d);
  if (!packets) return 0;

  const int64_t bound = REALGetArrayUBound(packets);
  DebugLog("array count", static_cast<long long>(bound) + 1);
  if (bound < 0 || bound >= INT64_MAX / static_cast<int64_t>(sizeof(REALobject))) return 0;
  REALobject* items = NewItemArray(static_cast<size_t>(bound) + 1);
  if (!items) return 0;

  size_t used = 0;
  void* const* storage = ArrayAccessAllowed() ? ArrayStorage(packets) : nullptr;
  if (storage) {
    // Straight out of the array's storage; the bound its header records keeps the reads inside.
    const int64_t limit = ArrayHeaderUBound(packets);
    for (int64_t i = 0; i <= bound; ++i) {
      if (i > limit) {
        RaiseOutOfBoundsException(i, limit + 1, "index", nullptr);
        break;
      }
      auto packet = static_cast<REALobject>(storage[i]);
      if (!packet) continue;
      // A packet the list cannot lock would be freed under it by the script: keep none.
      if (!REALLockObject(packet)) {
        for (size_t k = 0; k < used; ++k) REALUnlockObject(items[k]);
        FreeItemArray(items);
        return 0;
      }
      items[used++] = packet;
    }
  } else {
    for (int64_t i = 0; i <= bound; ++i) {
      const int64_t now = REALGetArrayUBound(packets);
      if (now < i) {
        RaiseOutOfBoundsException(i, now + 1, "index", nullptr);
        continue;
      }
      // The host's read function hands over a reference of its own: the list keeps it.
      REALobject packet = REALGetArrayObject(packets, i);
      if (packet) items[used++] = packet;
    }
  }

  d->items = items;
  d->count = static_cast<int64_t>(used);
  DebugLog("count", static_cast<unsigned long long>(used));
  return 1;
}

REALproperty MidiPacketListProperties[] = {
    FieldProperty("Count", "Integer", offsetof(MidiPacketListData, count)),
};

REALmethodDefinition MidiPacketListMethods[] = {
    MethodRecord(RBFunction(GetItem), nullptr, "Item(index as integer) as MidiPacketVKT"),
    MethodRecord(RBFunction(FillList), nullptr, "FillList(packets() as MidiPacketVKT) as boolean"),
};

}  // namespace

REALclassDefinition MidiPacketListClass = [] {
  REALclassDefinition c =
      ClassRecord("MidiPacketListVKT", nullptr, 16, RBFunction(MidiPacketListDestructor));
  c.properties = MidiPacketListProperties;
  c.propertyCount = RecordCount(MidiPacketListProperties);
  c.methods = MidiPacketListMethods;
  c.methodCount = RecordCount(MidiPacketListMethods);
  return c;
}();
