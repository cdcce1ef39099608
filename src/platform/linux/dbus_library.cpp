/*
 * Fills a table of libdbus function pointers at the first successful load and hands out that same
 * table from then on. The stored handle doubles as the sign that the table is complete: it is set
 * only after every symbol was found. A failed load leaves the object as it began, so a later call
 * tries again. Nothing here takes a lock, so calls to load on one object must not overlap.
 */
#include "dbus_library.h"

#include <dlfcn.h>

namespace platform {

namespace {

template <typename Function>
bool look_up(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// The chain stops at the first missing name: on false the members after it were never looked up.
bool look_up_all(void* library, DbusFunctions& f) {
  return look_up(library, "dbus_error_init", f.error_init) &&
         look_up(library, "dbus_error_free", f.error_free) &&
         look_up(library, "dbus_connection_open_private", f.connection_open_private) &&
         look_up(library, "dbus_connection_set_exit_on_disconnect",
                 f.connection_set_exit_on_disconnect) &&
         look_up(library, "dbus_connection_close", f.connection_close) &&
         look_up(library, "dbus_connection_unref", f.connection_unref) &&
         look_up(library, "dbus_message_new_method_call", f.message_new_method_call) &&
         look_up(library, "dbus_message_unref", f.message_unref) &&
         look_up(library, "dbus_message_iter_init_append", f.message_iter_init_append) &&
         look_up(library, "dbus_message_iter_append_basic", f.message_iter_append_basic) &&
         look_up(library, "dbus_message_iter_open_container", f.message_iter_open_container) &&
         look_up(library, "dbus_message_iter_close_container", f.message_iter_close_container) &&
         look_up(library, "dbus_message_iter_abandon_container_if_open",
                 f.message_iter_abandon_container_if_open) &&
         look_up(library, "dbus_connection_send_with_reply_and_block",
                 f.connection_send_with_reply_and_block) &&
         look_up(library, "dbus_message_get_args", f.message_get_args);
}

}  // namespace

// Left loaded to the end: libdbus keeps global state that only its own shutdown frees,
// and a second alarm would only load it again.
DbusLibrary::~DbusLibrary() = default;

const DbusFunctions* DbusLibrary::load() {
  if (handle_ != nullptr) {
    return &functions_;
  }
  // RTLD_NOW makes an unresolved symbol fail here, as a nullptr result, rather than at some later
  // call.
  void* library = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    return nullptr;
  }
  if (!look_up_all(library, functions_)) {
    dlclose(library);
    // The pointers found before the missing one led into the library just closed.
    functions_ = {};
    return nullptr;
  }
  handle_ = library;
  return &functions_;
}

}  // namespace platform
