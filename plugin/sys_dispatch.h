// Seam: the main dispatch queue, from the system on macOS, from the stand-in elsewhere.
#pragma once

#if defined(__APPLE__)
#include <dispatch/dispatch.h>
#else
#include "pf/dispatch.h"
#endif
