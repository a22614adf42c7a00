// Seam: CoreMIDI, from the system on macOS, from the stand-in elsewhere.
#pragma once

#if defined(__APPLE__)
#include <CoreMIDI/CoreMIDI.h>
#else
#include "pf/coremidi.h"
#endif
