#pragma once

#include <dbus/dbus.h>

namespace platform {

// The libdbus functions the desktop notice calls.
struct DbusFunctions {
  decltype(&dbus_error_init) error_init;
  decltype(&dbus_error_free) error_free;
  decltype(&dbus_connection_open_private) connection_open_private;
  decltype(&dbus_connection_set_exit_on_disconnect) connection_set_exit_on_disconnect;
  decltype(&dbus_connection_close) connection_close;
  decltype(&dbus_connection_unref) connection_unref;
  decltype(&dbus_message_new_method_call) message_new_method_call;
  decltype(&dbus_message_unref) message_unref;
  decltype(&dbus_message_iter_init_append) message_iter_init_append;
  decltype(&dbus_message_iter_append_basic) message_iter_append_basic;
  decltype(&dbus_message_iter_open_container) message_iter_open_container;
  decltype(&dbus_message_iter_close_container) message_iter_close_container;
  decltype(&dbus_message_iter_abandon_container_if_open) message_iter_abandon_container_if_open;
  decltype(&dbus_connection_send_with_reply_and_block) connection_send_with_reply_and_block;
  decltype(&dbus_message_get_args) message_get_args;
};

// libdbus, loaded when the first alarm is to be shown rather than at start: a program
// that never warns never maps it, nor the libraries it brings in.
class DbusLibrary {
 public:
  DbusLibrary() = default;
  virtual ~DbusLibrary();
  DbusLibrary(const DbusLibrary&) = delete;
  DbusLibrary& operator=(const DbusLibrary&) = delete;

  // The functions, loading the library if it is not; nullptr when it cannot be loaded.
  virtual const DbusFunctions* load();

 private:
  void* handle_ = nullptr;
  DbusFunctions functions_{};
};

}  // namespace platform
