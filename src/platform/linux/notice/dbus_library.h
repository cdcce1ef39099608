#pragma once

#include <dbus/dbus.h>

#include "common/shared_library.h"

namespace platform {

// The libdbus functions the desktop notice calls, each as (member, symbol): the one list
// both the table and its lookup are made from.
#define BM_DBUS_FUNCTIONS(X)                                                             \
  X(connection_open_private, dbus_connection_open_private)                               \
  X(connection_set_exit_on_disconnect, dbus_connection_set_exit_on_disconnect)           \
  X(connection_close, dbus_connection_close)                                             \
  X(connection_unref, dbus_connection_unref)                                             \
  X(message_new_method_call, dbus_message_new_method_call)                               \
  X(message_unref, dbus_message_unref)                                                   \
  X(message_iter_init_append, dbus_message_iter_init_append)                             \
  X(message_iter_append_basic, dbus_message_iter_append_basic)                           \
  X(message_iter_open_container, dbus_message_iter_open_container)                       \
  X(message_iter_close_container, dbus_message_iter_close_container)                     \
  X(message_iter_abandon_container_if_open, dbus_message_iter_abandon_container_if_open) \
  X(connection_send_with_reply_and_block, dbus_connection_send_with_reply_and_block)     \
  X(message_get_args, dbus_message_get_args)

struct DbusFunctions {
  BM_DBUS_FUNCTIONS(BM_DECLARE_FUNCTION)
};

// libdbus, loaded when the first alarm is to be shown rather than at start: a program
// that never warns never maps it, nor the libraries it brings in.
// It stays loaded: libdbus keeps global state that only its own shutdown frees, and a
// second alarm would only load it again.
class DbusLibrary : public SharedLibrary<DbusFunctions> {
 public:
  DbusLibrary() : SharedLibrary("libdbus-1.so.3", BM_BIND_ALL(BM_DBUS_FUNCTIONS)) {}
};

}  // namespace platform
