#pragma once

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/stream.h>

#include "common/shared_library.h"

namespace platform {

// The libpulse functions the tone device calls, each as (member, symbol): the one list
// both the table and its lookup are made from.
#define BM_PULSE_FUNCTIONS(X)                                  \
  X(mainloop_new, pa_mainloop_new)                             \
  X(mainloop_free, pa_mainloop_free)                           \
  X(mainloop_get_api, pa_mainloop_get_api)                     \
  X(mainloop_prepare, pa_mainloop_prepare)                     \
  X(mainloop_poll, pa_mainloop_poll)                           \
  X(mainloop_dispatch, pa_mainloop_dispatch)                   \
  X(mainloop_wakeup, pa_mainloop_wakeup)                       \
  X(context_new, pa_context_new)                               \
  X(context_set_state_callback, pa_context_set_state_callback) \
  X(context_connect, pa_context_connect)                       \
  X(context_get_state, pa_context_get_state)                   \
  X(context_get_server_info, pa_context_get_server_info)       \
  X(context_disconnect, pa_context_disconnect)                 \
  X(context_unref, pa_context_unref)                           \
  X(stream_new, pa_stream_new)                                 \
  X(stream_set_state_callback, pa_stream_set_state_callback)   \
  X(stream_connect_playback, pa_stream_connect_playback)       \
  X(stream_get_state, pa_stream_get_state)                     \
  X(stream_get_buffer_attr, pa_stream_get_buffer_attr)         \
  X(stream_write, pa_stream_write)                             \
  X(stream_cork, pa_stream_cork)                               \
  X(stream_is_corked, pa_stream_is_corked)                     \
  X(stream_flush, pa_stream_flush)                             \
  X(stream_disconnect, pa_stream_disconnect)                   \
  X(stream_unref, pa_stream_unref)                             \
  X(operation_unref, pa_operation_unref)

struct PulseFunctions {
  BM_PULSE_FUNCTIONS(BM_DECLARE_FUNCTION)
};

// libpulse, the sound server's client library, loaded when a device first opens: a
// program that is only ever silent never maps it, and one on a machine without it
// still runs. It is never unloaded: libpulse is built to stay once loaded.
class PulseLibrary : public SharedLibrary<PulseFunctions> {
 public:
  PulseLibrary() : SharedLibrary("libpulse.so.0", BM_BIND_ALL(BM_PULSE_FUNCTIONS)) {}
};

}  // namespace platform
