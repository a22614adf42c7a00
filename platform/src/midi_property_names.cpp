// The property-name constants of the MIDI system: immortal strings, made when the library loads.
#include "pf/coremidi.h"

extern "C" {

// The property code turns a key into its characters and compares those, not pointers, so a
// caller's own string "name" works as well as this constant. The same text is spelled out as a
// literal in the lookup and set paths, so changing it here alone would break them. A const at
// namespace scope has internal linkage in C++, even within extern "C" braces, so each constant
// needs an earlier extern declaration to be linked from other sources.
const CFStringRef kMIDIPropertyName = CFSTR("name");
// Not held by an endpoint itself, this is read from its entity, then from the device; "name",
// "uniqueID" and "displayName" are not inherited that way.
const CFStringRef kMIDIPropertyManufacturer = CFSTR("manufacturer");
const CFStringRef kMIDIPropertyModel = CFSTR("model");
// Setting it takes a nonzero integer that no other object holds and re-indexes the object;
// removing it is refused.
const CFStringRef kMIDIPropertyUniqueID = CFSTR("uniqueID");
const CFStringRef kMIDIPropertyDeviceID = CFSTR("deviceID");
const CFStringRef kMIDIPropertyReceiveChannels = CFSTR("receiveChannels");
const CFStringRef kMIDIPropertyTransmitChannels = CFSTR("transmitChannels");
const CFStringRef kMIDIPropertyMaxSysExSpeed = CFSTR("maxSysExSpeed");
// The key's text differs from the constant's name, and property lists show the text.
const CFStringRef kMIDIPropertyAdvanceScheduleTimeMuSec = CFSTR("scheduleAheadMuSec");
const CFStringRef kMIDIPropertyIsEmbeddedEntity = CFSTR("embedded");
const CFStringRef kMIDIPropertyIsBroadcast = CFSTR("broadcast");
const CFStringRef kMIDIPropertySingleRealtimeEntity = CFSTR("single realtime entity");
const CFStringRef kMIDIPropertyConnectionUniqueID = CFSTR("connUniqueID");
// Counts as offline only when the value found is a nonzero integer.
const CFStringRef kMIDIPropertyOffline = CFSTR("offline");
const CFStringRef kMIDIPropertyPrivate = CFSTR("private");
const CFStringRef kMIDIPropertyDriverOwner = CFSTR("driver");
const CFStringRef kMIDIPropertyFactoryPatchNameFile = CFSTR("factoryPatchFile");
const CFStringRef kMIDIPropertyUserPatchNameFile = CFSTR("userPatchFile");
const CFStringRef kMIDIPropertyNameConfiguration = CFSTR("nameConfiguration");
const CFStringRef kMIDIPropertyImage = CFSTR("image");
const CFStringRef kMIDIPropertyDriverVersion = CFSTR("driverVersion");
const CFStringRef kMIDIPropertySupportsGeneralMIDI = CFSTR("supports General MIDI");
const CFStringRef kMIDIPropertySupportsMMC = CFSTR("supports MMC");
const CFStringRef kMIDIPropertyCanRoute = CFSTR("can route");
const CFStringRef kMIDIPropertyReceivesClock = CFSTR("receives clock");
const CFStringRef kMIDIPropertyReceivesMTC = CFSTR("receives MTC");
const CFStringRef kMIDIPropertyReceivesNotes = CFSTR("receives notes");
const CFStringRef kMIDIPropertyReceivesProgramChanges = CFSTR("receives program changes");
const CFStringRef kMIDIPropertyReceivesBankSelectMSB = CFSTR("receives bank select MSB");
const CFStringRef kMIDIPropertyReceivesBankSelectLSB = CFSTR("receives bank select LSB");
const CFStringRef kMIDIPropertyTransmitsClock = CFSTR("transmits clock");
const CFStringRef kMIDIPropertyTransmitsMTC = CFSTR("transmits MTC");
const CFStringRef kMIDIPropertyTransmitsNotes = CFSTR("transmits notes");
const CFStringRef kMIDIPropertyTransmitsProgramChanges = CFSTR("transmits program changes");
const CFStringRef kMIDIPropertyTransmitsBankSelectMSB = CFSTR("transmits bank select MSB");
const CFStringRef kMIDIPropertyTransmitsBankSelectLSB = CFSTR("transmits bank select LSB");
const CFStringRef kMIDIPropertyPanDisruptsStereo = CFSTR("pan disrupts stereo");
// Set as integer 1 and read as a string, this gives kMIDIWrongPropertyType: values are not
// converted.
const CFStringRef kMIDIPropertyIsSampler = CFSTR("is sampler");
const CFStringRef kMIDIPropertyIsDrumMachine = CFSTR("is drum machine");
const CFStringRef kMIDIPropertyIsMixer = CFSTR("is mixer");
const CFStringRef kMIDIPropertyIsEffectUnit = CFSTR("is effect unit");
const CFStringRef kMIDIPropertyMaxReceiveChannels = CFSTR("max receive channels");
const CFStringRef kMIDIPropertyMaxTransmitChannels = CFSTR("max transmit channels");
const CFStringRef kMIDIPropertyDriverDeviceEditorApp = CFSTR("editorApp");
const CFStringRef kMIDIPropertySupportsShowControl = CFSTR("supports MSC");
// When unset it is derived on each read: device "Synth" with endpoint "Out" gives "Synth Out". A
// stored value takes precedence, and a property list has only a stored one.
const CFStringRef kMIDIPropertyDisplayName = CFSTR("displayName");
const CFStringRef kMIDIPropertyProtocolID = CFSTR("protocol");

}  // extern "C"
