// Seam: CoreText type identifiers, from the system on macOS, from the stand-in elsewhere.
#pragma once

#if defined(__APPLE__)
#include <CoreText/CoreText.h>
#else
#include "pf/coretext.h"
#endif
