// The system's answer to "is this the main thread", by its own name. The system's function says
// whether the calling thread is the process's main thread; here the main thread is the one that
// runs the main queue (pf::SetMainThread in pf/control.h), which the host makes its own: our
// choice, as the stand-in has no thread of its own that the system would call main.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero on the main thread, 0 on any other.
int pthread_main_np(void);

#ifdef __cplusplus
}  // extern "C"
#endif
