/*
 * Fills the table of libdbus functions by expanding the header's one list inside the callback
 * handed to the library loader.
 */
#include "notice/dbus_library.h"

namespace platform {

const DbusFunctions* DbusLibrary::load() {
  return library_.load("libdbus-1.so.3", functions_,
                       [](const SharedLibrary& library, DbusFunctions& functions) {
                         bool found = true;
                         BM_DBUS_FUNCTIONS(BM_BIND_FUNCTION)
                         return found;
                       });
}

}  // namespace platform
