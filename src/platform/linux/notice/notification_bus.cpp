/*
 * Talks to the notification server through a table of libdbus functions over a private connection.
 * connect() has to succeed first; notify() and close() then each build a message, append its
 * arguments and pass it to call(), which sends it, blocks for the reply and gives up the message.
 * Failures come back as false, 0 or nullptr, with the libdbus error text dropped. A message is
 * released by the method that built it only while it has not yet reached call().
 */
#include "notice/notification_bus.h"

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "battery-monitor";

// libdbus takes basic values by the address of a variable holding them.
bool append_string(const DbusFunctions& dbus, DBusMessageIter* at, const char* text) {
  // `&text` is the address of this function's own parameter, which is enough because libdbus
  // copies the string into the message during the call.
  return dbus.message_iter_append_basic(at, DBUS_TYPE_STRING, static_cast<const void*>(&text)) != 0;
}

// One a{sv} entry whose value is a variant of `type` holding `value`.
bool append_hint(const DbusFunctions& dbus, DBusMessageIter* hints, const char* name,
                 const char* signature, int type, const void* value) {
  // Closed until opened: only then may a failure abandon them whatever state they are in.
  DBusMessageIter entry = DBUS_MESSAGE_ITER_INIT_CLOSED;
  DBusMessageIter variant = DBUS_MESSAGE_ITER_INIT_CLOSED;
  if (dbus.message_iter_open_container(hints, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) == 0) {
    return false;
  }
  // The && chain stops at the first failure, so `variant` may still be closed here: if appending
  // the name fails, only `entry` is open.
  const bool done =
      append_string(dbus, &entry, name) &&
      dbus.message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant) != 0 &&
      dbus.message_iter_append_basic(&variant, type, value) != 0 &&
      dbus.message_iter_close_container(&entry, &variant) != 0;
  if (!done) {
    // Innermost first, since `variant` lies inside `entry`. A container that was never opened, or
    // is already closed, is skipped.
    dbus.message_iter_abandon_container_if_open(&entry, &variant);
    dbus.message_iter_abandon_container_if_open(hints, &entry);
    return false;
  }
  return dbus.message_iter_close_container(hints, &entry) != 0;
}

// The arguments of Notify: susssasa{sv}i.
bool append_notify(const DbusFunctions& dbus, DBusMessage* message, const NoticeText& text,
                   std::uint32_t replaces) {
  // Critical for the low alarm: servers keep it until it is closed, over fullscreen windows.
  const unsigned char urgency = text.low ? 2 : 1;
  const char* icon = text.low ? "battery-caution" : "battery-full-charging";
  // Never expires: it goes when the alarm does.
  const dbus_int32_t expire_timeout = 0;
  const char* title = text.title.c_str();
  const char* body = text.body.c_str();
  const char* app_icon = icon;

  // `args` needs no closed initializer: it is set up on the message itself and is never opened or
  // abandoned as a container.
  DBusMessageIter args;
  DBusMessageIter actions = DBUS_MESSAGE_ITER_INIT_CLOSED;
  DBusMessageIter hints = DBUS_MESSAGE_ITER_INIT_CLOSED;
  dbus.message_iter_init_append(message, &args);
  // The order is the signature's: name, replaced id, icon, title and body make up its leading
  // `susss`.
  if (!append_string(dbus, &args, kAppName) ||
      dbus.message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) == 0 ||
      !append_string(dbus, &args, app_icon) || !append_string(dbus, &args, title) ||
      !append_string(dbus, &args, body)) {
    return false;
  }
  // No actions are offered, but the empty array must still be opened and closed, or the message
  // would lack its `as` argument.
  if (dbus.message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING,
                                       &actions) == 0 ||
      dbus.message_iter_close_container(&args, &actions) == 0) {
    dbus.message_iter_abandon_container_if_open(&args, &actions);
    return false;
  }
  if (dbus.message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) == 0) {
    return false;
  }
  // append_hint() has already abandoned its own entry when it fails, which leaves only the `hints`
  // array to abandon below.
  const bool hinted =
      append_hint(dbus, &hints, "urgency", DBUS_TYPE_BYTE_AS_STRING, DBUS_TYPE_BYTE, &urgency) &&
      append_hint(dbus, &hints, "image-path", DBUS_TYPE_STRING_AS_STRING, DBUS_TYPE_STRING,
                  static_cast<const void*>(&icon));
  if (!hinted) {
    dbus.message_iter_abandon_container_if_open(&args, &hints);
    return false;
  }
  return dbus.message_iter_close_container(&args, &hints) != 0 &&
         dbus.message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire_timeout) != 0;
}

}  // namespace

// A private connection must be closed before its last reference goes. After a failed connect() the
// pointer is null and there is nothing to release.
NotificationBus::~NotificationBus() {
  if (connection_ != nullptr) {
    dbus_.connection_close(connection_);
    dbus_.connection_unref(connection_);
  }
}

bool NotificationBus::connect(const char* address) {
  DBusError error;
  dbus_.error_init(&error);
  connection_ = dbus_.connection_open_private(address, &error);
  dbus_.error_free(&error);
  if (connection_ == nullptr) {
    return false;
  }
  // A bus that goes away ends the alarm's notice, not the program.
  dbus_.connection_set_exit_on_disconnect(connection_, 0);
  // Hello said here rather than by dbus_bus_register(), which waits up to 25 s for a
  // bus that does not answer.
  DBusMessage* hello = dbus_.message_new_method_call(
      "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello");
  // A bus takes no other call from a connection before Hello. The reply carries the connection's
  // unique name, which isn't needed, so it only proves that the bus answers.
  DBusMessage* reply = hello != nullptr ? call(hello) : nullptr;
  if (reply == nullptr) {
    dbus_.connection_close(connection_);
    dbus_.connection_unref(connection_);
    // Cleared so that the destructor does not close and release the same connection a second time.
    connection_ = nullptr;
    return false;
  }
  dbus_.message_unref(reply);
  return true;
}

// An error reply from the other side also comes back as nullptr, just like a timeout. The message
// is released whether or not the send worked, so callers must not touch it afterwards; a reply
// that is returned is theirs to release.
DBusMessage* NotificationBus::call(DBusMessage* call) {
  DBusError error;
  dbus_.error_init(&error);
  DBusMessage* reply =
      dbus_.connection_send_with_reply_and_block(connection_, call, timeout_ms_, &error);
  dbus_.message_unref(call);
  dbus_.error_free(&error);
  return reply;
}

std::uint32_t NotificationBus::notify(const NoticeText& text, std::uint32_t replaces) {
  DBusMessage* message = dbus_.message_new_method_call(kService, kPath, kInterface, "Notify");
  if (message == nullptr) {
    return 0;
  }
  if (!append_notify(dbus_, message, text, replaces)) {
    dbus_.message_unref(message);
    return 0;
  }
  DBusMessage* reply = call(message);
  if (reply == nullptr) {
    return 0;
  }
  DBusError error;
  dbus_.error_init(&error);
  dbus_uint32_t id = 0;
  // A reply that does not start with a uint32 counts as a refusal: `id` goes back to 0, the value
  // that callers take for failure.
  if (dbus_.message_get_args(reply, &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID) == 0) {
    id = 0;
  }
  dbus_.error_free(&error);
  dbus_.message_unref(reply);
  return id;
}

bool NotificationBus::close(std::uint32_t id) {
  DBusMessage* message =
      dbus_.message_new_method_call(kService, kPath, kInterface, "CloseNotification");
  if (message == nullptr) {
    return false;
  }
  DBusMessageIter args;
  dbus_.message_iter_init_append(message, &args);
  if (dbus_.message_iter_append_basic(&args, DBUS_TYPE_UINT32, &id) == 0) {
    dbus_.message_unref(message);
    return false;
  }
  // The reply has no content of interest; that it came at all is the success reported.
  DBusMessage* reply = call(message);
  if (reply == nullptr) {
    return false;
  }
  dbus_.message_unref(reply);
  return true;
}

}  // namespace platform
