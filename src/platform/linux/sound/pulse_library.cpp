/*
 * Looks libpulse's functions up at run time, into the table its callers use.
 */
#include "sound/pulse_library.h"

namespace platform {

const PulseFunctions* PulseLibrary::load() {
  // The versioned soname, since the bare `.so` link usually comes only with development packages.
  return library_.load("libpulse.so.0", functions_,
                       [](const SharedLibrary& library, PulseFunctions& functions) {
                         bool found = true;
                         BM_PULSE_FUNCTIONS(BM_BIND_FUNCTION)
                         return found;
                       });
}

}  // namespace platform
