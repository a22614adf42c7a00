// MidiThruConnectionEndpointVKT: one source or destination entry of a parameter set (an endpoint
// object and a unique id).
#include <cstddef>

#include "midi/records.h"
#include "plugin/rb.h"
#include "thru/classes.h"
#include "thru/params.h"

namespace {

// Also the destructor: the Endpoint field owns its reference.
void RBCloseTEndpoint(REALobject self) {
  ClearField(&TEndpointData(self)->Endpoint);
}

REALproperty MidiThruConnectionEndpointProperties[] = {
    FieldProperty("Endpoint", "MidiEndpointVKT", offsetof(ThruEndpointData, Endpoint)),
    FieldProperty("UniqueID", "Integer", offsetof(ThruEndpointData, UniqueID)),
};

REALmethodDefinition MidiThruConnectionEndpointMethods[] = {
    [] {
      REALmethodDefinition m = MethodRecord(RBFunction(RBCloseTEndpoint), nullptr, "Close");
      m.flags = 0;  // the one method of this family registered without flags
      return m;
    }(),
};

}  // namespace

REALclassDefinition MidiThruConnectionEndpointClass = [] {
  REALclassDefinition c = ClassRecord("MidiThruConnectionEndpointVKT", nullptr,
                                      sizeof(ThruEndpointData), RBFunction(RBCloseTEndpoint));
  c.properties = MidiThruConnectionEndpointProperties;
  c.propertyCount = RecordCount(MidiThruConnectionEndpointProperties);
  c.methods = MidiThruConnectionEndpointMethods;
  c.methodCount = RecordCount(MidiThruConnectionEndpointMethods);
  return c;
}();
