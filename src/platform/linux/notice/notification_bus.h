#pragma once

#include <cstdint>

#include "notice/dbus_library.h"
#include "worker/notice_thread.h"

namespace platform {

// What one desktop notification says.
using worker::NoticeText;

// One connection to the freedesktop notification server (org.freedesktop.Notifications)
// on a session bus. Every call waits at most `timeout_ms` for the bus or the server.
class NotificationBus {
 public:
  NotificationBus(const DbusFunctions& dbus, int timeout_ms)
      : dbus_(dbus), timeout_ms_(timeout_ms) {}
  ~NotificationBus();
  NotificationBus(const NotificationBus&) = delete;
  NotificationBus& operator=(const NotificationBus&) = delete;

  // Connects to the bus at `address` and says hello; false when it cannot.
  bool connect(const char* address);
  // Shows `text`, in place of notification `replaces` when not 0: the notification's
  // id, or 0 when the server did not take it.
  std::uint32_t notify(const NoticeText& text, std::uint32_t replaces);
  // Takes notification `id` away; false when the server did not answer.
  bool close(std::uint32_t id);

 private:
  // Sends `call` (taken over) and waits for the reply: nullptr on any error.
  DBusMessage* call(DBusMessage* call);

  const DbusFunctions& dbus_;
  int timeout_ms_;
  DBusConnection* connection_ = nullptr;
};

}  // namespace platform
