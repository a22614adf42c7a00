// Seam: CoreFoundation, from the system on macOS, from the stand-in elsewhere.
#pragma once

#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#else
#include "pf/cf.h"
#endif
