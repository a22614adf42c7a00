// The main dispatch queue of the Linux stand-in, by the library's own names. Only the main queue
// exists; the host's main loop runs it (pf::RunMainQueue in pf/control.h).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pfDispatchQueue* dispatch_queue_t;
typedef void (*dispatch_function_t)(void* context);

dispatch_queue_t dispatch_get_main_queue(void);
// Posts work(context) to run later on the queue's thread, after everything posted before it.
// Never runs it inside the call. Thread-safe.
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);

#ifdef __cplusplus
}  // extern "C"
#endif
