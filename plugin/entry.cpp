// The exported entry: keeps the resolver, learns the host version and registers the classes.
#include <cstdint>

#include "plugin/frame.h"
#include "plugin/rb.h"

// gResolver and rbversion_rbversion are defined with the host entry wrappers that read them.
uint32_t CurrentREALControlVersion = 9;

uint32_t ControlVersionForHost(double v) {
  if (v >= 2013.04) return 13;
  if (v >= 2013.03) return 12;
  if (v >= 2013.0) return 11;
  if (v >= 2012.0) return 10;
  return 9;
}

// Older hosts do not know the 0x308 combination, and bit 0x40000 is never passed on.
uint32_t FixFlag(uint32_t f, double v) {
  if (v < 2020.02 && (f & 0x708u) == 0x308u) f = (f & ~0x70Cu) | 0x4u;
  if (f & 0x40000u) {
    f &= ~0x40000u;
    if (v >= 2010.029) f |= 0x4u;
  }
  return f;
}

void FixFlags(REALmethodDefinition* table, int64_t count) {
  TAG_MAIN_THREAD();
  if (!table || count < 1) return;
  for (int64_t i = 0; i < count; ++i) table[i].flags = FixFlag(table[i].flags, rbversion_rbversion);
}

void FixFlags(REALproperty* table, int64_t count) {
  TAG_MAIN_THREAD();
  if (!table || count < 1) return;
  for (int64_t i = 0; i < count; ++i) table[i].flags = FixFlag(table[i].flags, rbversion_rbversion);
}

void MyREALRegisterClass(REALclassDefinition* cls) {
  TAG_MAIN_THREAD();
  if (!cls) return;
  cls->flags = FixFlag(cls->flags, rbversion_rbversion);
  FixFlags(cls->methods, static_cast<int64_t>(cls->methodCount));
  FixFlags(cls->sharedMethods, static_cast<int64_t>(cls->sharedMethodCount));
  FixFlags(cls->properties, static_cast<int64_t>(cls->propertyCount));
  FixFlags(cls->sharedProperties, static_cast<int64_t>(cls->sharedPropertyCount));
  if (cls->dataSize % 16 != 0) cls->dataSize += 16 - cls->dataSize % 16;
  cls->version = CurrentREALControlVersion;
  REALRegisterClass(cls);
}

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver resolver) {
  TAG_MAIN_THREAD();
  // A fresh start, as at load: nothing of an earlier resolver survives.
  ResetHostEntryCaches();
  ResetStringCaches();
  DebuggingEnabled.store(0, std::memory_order_relaxed);
  rbversion_rbversion = 0.0;
  gResolver = resolver;
  if (resolver) {
    auto getVersion = reinterpret_cast<double (*)()>(resolver("REALGetRBVersion"));
    if (getVersion) rbversion_rbversion = getVersion();
  }
  CurrentREALControlVersion = ControlVersionForHost(rbversion_rbversion);
  if (!resolver) return;

  auto registerVersion = reinterpret_cast<void (*)(uint32_t)>(resolver("RegisterPluginVersion"));
  if (registerVersion) registerVersion(CurrentREALControlVersion);

  for (size_t i = 0; i < kRegisteredClassCount; ++i) MyREALRegisterClass(kRegisteredClasses[i]);
}

// Version 9 hosts write into the event's host word the address of a record of their own whose
// word at offset 8 is the value; later hosts write the value itself. Decided at each lookup, as
// the version may be read only after registration.
static bool EventValueOf(const REALevent* event, uint64_t* value) {
  if (!event) return false;
  if (CurrentREALControlVersion == 9) {
    // A class the host never registered has no record behind the word: no event then.
    const auto* other = reinterpret_cast<const uint64_t*>(event->hostWord);
    if (!other) return false;
    *value = other[1];
  } else {
    *value = event->hostWord;
  }
  return true;
}

void* FindEventHandler(REALobject obj, const REALclassDefinition& cls, size_t eventIndex) {
  TAG_MAIN_THREAD();
  if (!obj || !cls.events || eventIndex >= cls.eventCount) return nullptr;
  uint64_t value = 0;
  if (!EventValueOf(&cls.events[eventIndex], &value)) return nullptr;
  return REALGetEventInstance(obj, value);
}
