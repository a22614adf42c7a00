// Seam: the host clock and its tick/nanosecond conversions.
#pragma once

#if defined(__APPLE__)
#include <CoreServices/CoreServices.h>
#include <mach/mach_time.h>
#else
#include "pf/clock.h"
#endif
