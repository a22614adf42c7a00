// Small helpers of the file classes' members. The tags are those of plugin/rb.h.
#pragma once

#include <exception>
#include <string>

#include "plugin/frame.h"
#include "plugin/rb.h"

namespace smf {

// [main] [raises] Runs a member's body; a C++ exception (no memory left, mostly) is raised into
// the host as its class and message, and the member returns `fallback`. The model's changes
// either happen whole or not at all, so nothing is left half done.
template <class R, class F>
R Guarded(R fallback, F&& body) {
  TAG_MAIN_THREAD();
  TAG_MAIN_THREAD();
  try {
    return body();
  } catch (const std::exception& e) {
    RaiseRuntimeException(e);
  } catch (...) {
    RaiseException("RuntimeException", "Sorry, but there was an unnamed C++ Exception.");
  }
  return fallback;
}

// [main] [borrows] The text of a host string as UTF-8 bytes ("" for nil).
std::string Utf8Of(REALstring str);

}  // namespace smf
