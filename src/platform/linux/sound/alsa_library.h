#pragma once

#include <alsa/asoundlib.h>

#include "common/shared_library.h"

namespace platform {

// The libasound functions the tone device calls, each as (member, symbol): the one
// list both the table and its lookup are made from.
#define BM_ALSA_FUNCTIONS(X)                                                  \
  X(lib_error_set_handler, snd_lib_error_set_handler)                         \
  X(config_update_free_global, snd_config_update_free_global)                 \
  X(pcm_open, snd_pcm_open)                                                   \
  X(pcm_set_params, snd_pcm_set_params)                                       \
  X(pcm_get_params, snd_pcm_get_params)                                       \
  X(pcm_sw_params_malloc, snd_pcm_sw_params_malloc)                           \
  X(pcm_sw_params_free, snd_pcm_sw_params_free)                               \
  X(pcm_sw_params_current, snd_pcm_sw_params_current)                         \
  X(pcm_sw_params_set_start_threshold, snd_pcm_sw_params_set_start_threshold) \
  X(pcm_sw_params, snd_pcm_sw_params)                                         \
  X(pcm_prepare, snd_pcm_prepare)                                             \
  X(pcm_writei, snd_pcm_writei)                                               \
  X(pcm_delay, snd_pcm_delay)                                                 \
  X(pcm_avail, snd_pcm_avail)                                                 \
  X(pcm_recover, snd_pcm_recover)                                             \
  X(pcm_drop, snd_pcm_drop)                                                   \
  X(pcm_pause, snd_pcm_pause)                                                 \
  X(pcm_state, snd_pcm_state)                                                 \
  X(pcm_close, snd_pcm_close)                                                 \
  X(pcm_poll_descriptors_count, snd_pcm_poll_descriptors_count)               \
  X(pcm_poll_descriptors, snd_pcm_poll_descriptors)                           \
  X(pcm_poll_descriptors_revents, snd_pcm_poll_descriptors_revents)

struct AlsaFunctions {
  BM_ALSA_FUNCTIONS(BM_DECLARE_FUNCTION)
};

// libasound, loaded when a device is to open rather than at start: a program that is
// only ever silent then never maps it, nor the sound server's client libraries it
// brings in, which together are most of a program's memory.
class AlsaLibrary : public SharedLibrary<AlsaFunctions> {
 public:
  AlsaLibrary() : SharedLibrary("libasound.so.2", BM_BIND_ALL(BM_ALSA_FUNCTIONS)) {}
  ~AlsaLibrary() override { unload(); }

  // Frees ALSA's configuration, and with it the plugins it loaded, then unloads the
  // library, so that the next opening reads the configuration afresh. Only with every
  // PCM closed.
  void unload() {
    if (const AlsaFunctions* alsa = loaded()) {
      alsa->config_update_free_global();
      close();
    }
  }
};

}  // namespace platform
