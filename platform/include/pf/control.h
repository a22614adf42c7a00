// Control API of the Linux stand-in (not part of any system API; the plugin never includes it).
// The host, the tests and the tools use it to run the main queue, capture the log and audit
// CoreFoundation objects. The MIDI system's control API is in pf/midi_control.h.
// Tags (plugin/rb.h): [main]/[any] thread; [returns +1] caller releases it, [returns borrowed] not
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pf/cf.h"

namespace pf {

// Main queue.
// [any] [no refs] The calling thread becomes the main thread. Until the first call, the thread
// that loaded the platform library is the main thread.
void SetMainThread();
// [any] [no refs]
bool IsMainThread();
// [main] [no refs] Runs queued units in posting order, one at a time, until the queue is empty or
// max units have run; units posted meanwhile run too. Returns how many ran. An exception escaping
// a unit is caught, reported on standard error and counted; the rest run.
size_t RunMainQueue(size_t max = SIZE_MAX);
// [any] [no refs]
size_t PendingMainQueue();
// [any] [no refs] Exceptions that escaped a unit since the library was loaded (the real queue
// would terminate).
size_t MainQueueExceptionCount();

// Log.
// [any] [no refs] While capture is on, NSLog text goes to a buffer instead of standard error.
void CaptureLog(bool on);
// [any] [no refs] The captured texts (formatted, without NSLog's prefix and trailing line break);
// clears them.
std::vector<std::string> TakeLog();

// CoreFoundation audit and test values.
// [any] [no refs] CF objects alive now, not counting immortal constants (CFSTR, kCFNull,
// booleans, ...).
long LiveCFObjects();
// [any] [returns +1] A new CF object of any type id, for type-dispatch tests (e.g. 1,
// CFURLGetTypeID(), CTFontGetTypeID()). For the string, data, number, boolean, array and
// dictionary ids it is an empty (zero, false) value of that type, usable with its functions.
CFTypeRef CreateTestObject(CFTypeID typeID);
// [any] [returns borrowed] An immortal string interned by its UTF-8 text, the same object CFSTR
// gives for that text (for constants whose text is known only at run time); valid for good.
CFStringRef ImmortalString(const char* utf8);

}  // namespace pf
