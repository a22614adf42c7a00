// Small builders for the records that describe the MIDI classes to the host: every unnamed word
// stays zero, as the host expects. Every function here: [any] [no refs] (a record holds only
// addresses of static texts and functions).
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/rb.h"

constexpr uint32_t kRBMemberFlags = 0x4;    // every method here
constexpr uint32_t kRBPropertyFlags = 0x6;  // every property here
constexpr uint32_t kRBClassFlags = 0x4;     // every class here

inline REALmethodDefinition MethodRecord(void* function, void* setter, const char* declaration) {
  REALmethodDefinition m{};
  m.function = function;
  m.setter = setter;
  m.declaration = declaration;
  m.flags = kRBMemberFlags;
  return m;
}

// A property the host reads and writes itself at instance data + offset.
inline REALproperty FieldProperty(const char* name, const char* type, uint64_t offset) {
  REALproperty p{};
  p.name = name;
  p.type = type;
  p.flags = kRBPropertyFlags;
  p.getter = RB_FIELD_BACKED;
  p.setter = RB_FIELD_BACKED;
  p.param = offset;
  return p;
}

inline REALproperty ReadOnlyProperty(const char* name, const char* type, void* getter) {
  REALproperty p{};
  p.name = name;
  p.type = type;
  p.flags = kRBPropertyFlags;
  p.getter = getter;
  return p;
}

// A property read and written through the getter and setter functions given.
inline REALproperty AccessorProperty(const char* name, const char* type, void* getter,
                                     void* setter) {
  REALproperty p = ReadOnlyProperty(name, type, getter);
  p.setter = setter;
  return p;
}

inline REALevent EventRecord(const char* declaration) {
  REALevent e{};
  e.declaration = declaration;
  return e;
}

inline REALconstant ConstantRecord(const char* declaration) {
  REALconstant c{};
  c.declaration = declaration;
  return c;
}

inline REALclassDefinition ClassRecord(const char* name, const char* superName, uint64_t dataSize,
                                       void* destructor) {
  REALclassDefinition c{};
  c.name = name;
  c.superName = superName;
  c.dataSize = dataSize;
  c.destructor = destructor;
  c.flags = kRBClassFlags;
  return c;
}

template <class T, size_t N>
constexpr uint64_t RecordCount(T (&)[N]) {
  return N;
}
