// Seam: which thread is running, from the system on macOS, from the stand-in elsewhere.
#pragma once

#if defined(__APPLE__)
#include <pthread.h>
#else
#include "pf/thread.h"
#endif
