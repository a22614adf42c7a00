// Seam: the system log (NSLog), from Foundation on macOS, from the stand-in elsewhere.
#pragma once

#include "plugin/sys_cf.h"

#if defined(__APPLE__)
extern "C" void NSLog(CFStringRef format, ...);
#else
#include "pf/log.h"
#endif
