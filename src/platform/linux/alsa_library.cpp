#include "alsa_library.h"

#include <dlfcn.h>

namespace platform {

namespace {

template <typename Function>
bool look_up(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

bool look_up_all(void* library, AlsaFunctions& f) {
  return look_up(library, "snd_lib_error_set_handler", f.lib_error_set_handler) &&
         look_up(library, "snd_config_update_free_global", f.config_update_free_global) &&
         look_up(library, "snd_pcm_open", f.pcm_open) &&
         look_up(library, "snd_pcm_set_params", f.pcm_set_params) &&
         look_up(library, "snd_pcm_get_params", f.pcm_get_params) &&
         look_up(library, "snd_pcm_sw_params_malloc", f.pcm_sw_params_malloc) &&
         look_up(library, "snd_pcm_sw_params_free", f.pcm_sw_params_free) &&
         look_up(library, "snd_pcm_sw_params_current", f.pcm_sw_params_current) &&
         look_up(library, "snd_pcm_sw_params_set_start_threshold",
                 f.pcm_sw_params_set_start_threshold) &&
         look_up(library, "snd_pcm_sw_params", f.pcm_sw_params) &&
         look_up(library, "snd_pcm_prepare", f.pcm_prepare) &&
         look_up(library, "snd_pcm_writei", f.pcm_writei) &&
         look_up(library, "snd_pcm_recover", f.pcm_recover) &&
         look_up(library, "snd_pcm_drop", f.pcm_drop) &&
         look_up(library, "snd_pcm_close", f.pcm_close) &&
         look_up(library, "snd_pcm_poll_descriptors_count", f.pcm_poll_descriptors_count) &&
         look_up(library, "snd_pcm_poll_descriptors", f.pcm_poll_descriptors) &&
         look_up(library, "snd_pcm_poll_descriptors_revents", f.pcm_poll_descriptors_revents);
}

}  // namespace

AlsaLibrary::~AlsaLibrary() { unload(); }

const AlsaFunctions* AlsaLibrary::load() {
  if (handle_ != nullptr) {
    return &functions_;
  }
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    return nullptr;
  }
  if (!look_up_all(library, functions_)) {
    dlclose(library);
    return nullptr;
  }
  handle_ = library;
  return &functions_;
}

void AlsaLibrary::unload() {
  if (handle_ == nullptr) {
    return;
  }
  // The configuration holds the plugins' modules open; freed, they are closed too.
  functions_.config_update_free_global();
  dlclose(handle_);
  handle_ = nullptr;
  functions_ = {};
}

}  // namespace platform
