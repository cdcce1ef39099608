#include "sound/alsa_library.h"

namespace platform {

AlsaLibrary::~AlsaLibrary() { unload(); }

const AlsaFunctions* AlsaLibrary::load() {
  return library_.load("libasound.so.2", functions_,
                       [](const SharedLibrary& library, AlsaFunctions& functions) {
                         bool found = true;
                         BM_ALSA_FUNCTIONS(BM_BIND_FUNCTION)
                         return found;
                       });
}

void AlsaLibrary::unload() {
  if (!library_.is_open()) {
    return;
  }
  // The configuration holds the plugins' modules open; freed, they are closed too.
  functions_.config_update_free_global();
  library_.close();
  functions_ = {};
}

}  // namespace platform
