/*
 * Opens libasound at run time and binds its functions into one table, all or none.
 */
#include "alsa_library.h"

namespace platform {

AlsaLibrary::~AlsaLibrary() { unload(); }

const AlsaFunctions* AlsaLibrary::load() {
  if (library_.is_open()) {
    return &functions_;
  }
  if (!library_.open("libasound.so.2")) {
    return nullptr;
  }
  AlsaFunctions& f = functions_;
  bool found = true;
// After the first symbol not found, the remaining ones are not looked up.
#define BM_BIND(member, symbol) found = found && library_.bind(#symbol, f.member);
  BM_ALSA_FUNCTIONS(BM_BIND)
#undef BM_BIND
  if (!found) {
    library_.close();
    functions_ = {};
    return nullptr;
  }
  return &functions_;
}

void AlsaLibrary::unload() {
  if (!library_.is_open()) {
    return;
  }
  // The configuration holds the plugins' modules open; freed, they are closed too.
  functions_.config_update_free_global();
  library_.close();
  // The old entries pointed into the library just closed; a pointer kept from load now finds
  // nulls.
  functions_ = {};
}

}  // namespace platform
