#pragma once

#include <alsa/asoundlib.h>

namespace platform {

// The libasound functions the tone device calls.
struct AlsaFunctions {
  decltype(&snd_lib_error_set_handler) lib_error_set_handler;
  decltype(&snd_config_update_free_global) config_update_free_global;
  decltype(&snd_pcm_open) pcm_open;
  decltype(&snd_pcm_set_params) pcm_set_params;
  decltype(&snd_pcm_get_params) pcm_get_params;
  decltype(&snd_pcm_sw_params_malloc) pcm_sw_params_malloc;
  decltype(&snd_pcm_sw_params_free) pcm_sw_params_free;
  decltype(&snd_pcm_sw_params_current) pcm_sw_params_current;
  decltype(&snd_pcm_sw_params_set_start_threshold) pcm_sw_params_set_start_threshold;
  decltype(&snd_pcm_sw_params) pcm_sw_params;
  decltype(&snd_pcm_prepare) pcm_prepare;
  decltype(&snd_pcm_writei) pcm_writei;
  decltype(&snd_pcm_recover) pcm_recover;
  decltype(&snd_pcm_drop) pcm_drop;
  decltype(&snd_pcm_close) pcm_close;
  decltype(&snd_pcm_poll_descriptors_count) pcm_poll_descriptors_count;
  decltype(&snd_pcm_poll_descriptors) pcm_poll_descriptors;
  decltype(&snd_pcm_poll_descriptors_revents) pcm_poll_descriptors_revents;
};

// libasound, loaded when a device is to open rather than at start: a program that is
// only ever silent then never maps it, nor the sound server's client libraries it
// brings in, which together are most of a program's memory.
class AlsaLibrary {
 public:
  AlsaLibrary() = default;
  virtual ~AlsaLibrary();
  AlsaLibrary(const AlsaLibrary&) = delete;
  AlsaLibrary& operator=(const AlsaLibrary&) = delete;

  // The functions, loading the library if it is not; nullptr when it cannot be loaded.
  virtual const AlsaFunctions* load();
  // Frees ALSA's configuration, and with it the plugins it loaded, then unloads the
  // library. Only with every PCM closed.
  void unload();

 private:
  void* handle_ = nullptr;
  AlsaFunctions functions_{};
};

}  // namespace platform
