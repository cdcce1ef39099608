/*
 * Opens libpulse at run time and fills one table of its functions, all or nothing.
 */
#include "pulse_library.h"

namespace platform {

const PulseFunctions* PulseLibrary::load() {
  if (library_.is_open()) {
    return &functions_;
  }
  if (!library_.open("libpulse.so.0")) {
    return nullptr;
  }
  PulseFunctions& f = functions_;
  bool found = true;
// After the first symbol that fails to bind, && skips the rest.
#define BM_BIND(member, symbol) found = found && library_.bind(#symbol, f.member);
  BM_PULSE_FUNCTIONS(BM_BIND)
#undef BM_BIND
  if (!found) {
    // Closed again, so that a later call does not take the early return with a half-filled table.
    library_.close();
    functions_ = {};
    return nullptr;
  }
  return &functions_;
}

}  // namespace platform
