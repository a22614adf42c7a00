// MIDISysexSendRequestVKT: first cut, the record only; members follow.
#include "io/classes.h"
#include "midi/records.h"
#include "plugin/rb.h"

REALclassDefinition MIDISysexSendRequestClass =
    ClassRecord("MIDISysexSendRequestVKT", nullptr, 80, nullptr);
