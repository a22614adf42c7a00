// The MIDI header's named enumerations are distinct types with the platform's widths, so code
// that would not compile against the platform's headers fails here too.
#include <gtest/gtest.h>

#include <type_traits>

#include "pf/coremidi.h"

namespace {

template <class E, class U>
constexpr bool TypedEnum() {
  return std::is_enum<E>::value && std::is_same<std::underlying_type_t<E>, U>::value &&
         !std::is_convertible<int, E>::value && std::is_convertible<E, int>::value;
}

static_assert(TypedEnum<MIDIObjectType, SInt32>(), "MIDIObjectType");
static_assert(TypedEnum<MIDINotificationMessageID, SInt32>(), "MIDINotificationMessageID");
static_assert(TypedEnum<MIDITransformType, UInt16>(), "MIDITransformType");
static_assert(TypedEnum<MIDITransformControlType, UInt8>(), "MIDITransformControlType");
static_assert(sizeof(MIDIObjectAddRemoveNotification) == 24, "record sizes are unchanged");
static_assert(sizeof(MIDIControlTransform) == 8, "record sizes are unchanged");

TEST(MidiHeaderTest, TypedEnumeratorsKeepTheirValues) {
  MIDIObjectType t = kMIDIObjectType_ExternalDestination;
  EXPECT_EQ(t, 19);
  EXPECT_EQ(t & kMIDIObjectType_ExternalMask, 0x10);
  EXPECT_EQ(kMIDIObjectType_Other, -1);
  MIDINotificationMessageID id = kMIDIMsgIOError;
  EXPECT_EQ(id, 7);
  MIDITransform tr{kMIDITransform_MapValue, 3};
  EXPECT_EQ(tr.transform, 12);
}

}  // namespace
