#include "dbus_library.h"

namespace platform {

const DbusFunctions* DbusLibrary::load() {
  if (library_.is_open()) {
    return &functions_;
  }
  if (!library_.open("libdbus-1.so.3")) {
    return nullptr;
  }
  DbusFunctions& f = functions_;
  bool found = true;
#define BM_BIND(member, symbol) found = found && library_.bind(#symbol, f.member);
  BM_DBUS_FUNCTIONS(BM_BIND)
#undef BM_BIND
  if (!found) {
    library_.close();
    functions_ = {};
    return nullptr;
  }
  return &functions_;
}

}  // namespace platform
