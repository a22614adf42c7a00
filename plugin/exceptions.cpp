// Exceptions raised into the host. Raising does not unwind: the caller finishes its clean-up and
// returns, and the host delivers the exception afterwards.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "plugin/frame.h"
#include "plugin/rb.h"

// Builds host exceptions and hands them to the host. RaiseOutOfBoundsException formats a range
// message, RaiseRuntimeException maps a C++ exception to a class and text, and both finish in
// RaiseException. That function creates the object, fills in its properties, raises it and then
// gives back its own references. If not even a RuntimeException can be made, it returns without
// raising.
void RaiseException(const char* className, const char* message) {
  TAG_MAIN_THREAD();
  REALstring text = nullptr;
  if (message)
    text = REALBuildUnicodeString(message, static_cast<int64_t>(strlen(message)), kRBEncodingUTF8);
  REALobject exception = className ? REALnewInstance(className) : nullptr;
  if (!exception) exception = REALnewInstance("RuntimeException");
  if (exception) {
    REALSetPropValueString(exception, "Message", text);
    REALSetPropValueInteger(exception, "ErrorNumber", 0);
    REALRaiseException(exception);
    REALUnlockObject(exception);
  }
  if (text) REALUnlockString(text);
}

// Does no range check itself; the caller has already found value invalid. The sign alone picks the
// wording: value 5 with count 5 gives "too big. Range is 0 to 4", while -1 gives "too small".
void RaiseOutOfBoundsException(int64_t value, int64_t count, const char* param,
                               const char* method) {
  TAG_MAIN_THREAD();
  if (!param) param = "?";
  if (!method) method = "";
  // The fixed text and the longest numbers take about 110 characters, so 200 leaves room to spare.
  const size_t size = strlen(param) + strlen(method) + 200;
  char* buffer = static_cast<char*>(calloc(size, 1));
  if (!buffer) {
    RaiseException("OutOfBoundsException", "Out of Bounds");
    return;
  }
  snprintf(buffer, size,
           "The parameter %s %s%s is too %s. Range is %lld to %lld, but value is %lld.", param,
           *method ? "to method " : "", method, value < 0 ? "small" : "big", 0LL,
           static_cast<long long>(count) - 1, static_cast<long long>(value));
  RaiseException("OutOfBoundsException", buffer);
  free(buffer);
}

void RaiseRuntimeException(const std::exception& e) {
  TAG_MAIN_THREAD();
  const char* what = e.what();
  const size_t whatLength = what ? strlen(what) : 0;

  const char* base = "C++ Exception";
  const char* cls = "RuntimeException";
  // Kinds not tested here, such as std::invalid_argument, keep the defaults above.
  if (dynamic_cast<const std::bad_alloc*>(&e)) {
    base = "Failed to allocate memory";
    cls = "OutOfMemoryException";
  } else if (dynamic_cast<const std::range_error*>(&e) ||
             dynamic_cast<const std::out_of_range*>(&e)) {
    base = "C++ reports range error";
    cls = "OutOfBoundsException";
  } else if (dynamic_cast<const std::overflow_error*>(&e)) {
    base = "C++ reports overflow error";
    cls = "OutOfBoundsException";
  } else if (dynamic_cast<const std::underflow_error*>(&e)) {
    base = "C++ reports underflow error";
    cls = "OutOfBoundsException";
  }

  // The whole description goes into the message. Only when even that text cannot be allocated
  // (memory may be what ran out) is it cut to a fixed stack buffer.
  const size_t size = strlen(base) + (whatLength ? 2 + whatLength : 1) + 1;
  char fallback[1024];
  // malloc reports failure by null, where new could throw again while an exception is being
  // handled.
  char* message = static_cast<char*>(malloc(size));
  const size_t capacity = message ? size : sizeof fallback;
  if (!message) message = fallback;
  // "C++ Exception" with "bad" needs 13 + 2 + 3 + 1 = 19 bytes; without a description, the full
  // stop makes it 15.
  if (whatLength)
    snprintf(message, capacity, "%s: %s", base, what);
  else
    snprintf(message, capacity, "%s.", base);
  RaiseException(cls, message);
  if (message != fallback) free(message);
}
