// The system log of the Linux stand-in: NSLog with a printf-style format.
#pragma once

#include "pf/cf.h"

#ifdef __cplusplus
extern "C" {
#endif

// Formats like vsnprintf (%@ is not supported) and writes
// "<date time> <process>[<pid>:<tid>] <text>" to standard error, adding a line break only when
// the text lacks one. Thread-safe.
void NSLog(CFStringRef format, ...);

#ifdef __cplusplus
}  // extern "C"
#endif
