#include "notice/desktop_notice.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "common/doorbell.h"
#include "common/start_thread.h"
#include "notice/dbus_library.h"

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "battery-monitor";

// libdbus takes basic values by the address of a variable holding them.
bool append_string(const DbusFunctions& dbus, DBusMessageIter* at, const char* text) {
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
  const bool done =
      append_string(dbus, &entry, name) &&
      dbus.message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant) != 0 &&
      dbus.message_iter_append_basic(&variant, type, value) != 0 &&
      dbus.message_iter_close_container(&entry, &variant) != 0;
  if (!done) {
    dbus.message_iter_abandon_container_if_open(&entry, &variant);
    dbus.message_iter_abandon_container_if_open(hints, &entry);
    return false;
  }
  return dbus.message_iter_close_container(hints, &entry) != 0;
}

// The arguments of Notify: susssasa{sv}i.
bool append_notify(const DbusFunctions& dbus, DBusMessage* message, const worker::NoticeText& text,
                   std::uint32_t replaces) {
  // Critical for the low alarm: servers keep it until it is closed, over fullscreen windows.
  const unsigned char urgency = text.low ? 2 : 1;
  const char* icon = text.low ? "battery-caution" : "battery-full-charging";
  // Never expires: it goes when the alarm does.
  const dbus_int32_t expire_timeout = 0;

  DBusMessageIter args;
  DBusMessageIter actions = DBUS_MESSAGE_ITER_INIT_CLOSED;
  DBusMessageIter hints = DBUS_MESSAGE_ITER_INIT_CLOSED;
  dbus.message_iter_init_append(message, &args);
  if (!append_string(dbus, &args, kAppName) ||
      dbus.message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) == 0 ||
      !append_string(dbus, &args, icon) || !append_string(dbus, &args, text.title.c_str()) ||
      !append_string(dbus, &args, text.body.c_str())) {
    return false;
  }
  if (dbus.message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING,
                                       &actions) == 0 ||
      dbus.message_iter_close_container(&args, &actions) == 0) {
    dbus.message_iter_abandon_container_if_open(&args, &actions);
    return false;
  }
  if (dbus.message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) == 0) {
    return false;
  }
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

// A message, unreferenced when it goes.
struct Unref {
  const DbusFunctions* dbus;
  void operator()(DBusMessage* message) const { dbus->message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, Unref>;

// The freedesktop notification server (org.freedesktop.Notifications) on the session
// bus, as the thread's backend: a private connection for each alarm, every call on it
// waiting at most `call_ms`. The thread serves by waiting on its doorbell: the bus is
// only spoken to when there is word to pass on.
class BusNotice final : public worker::NoticeBackend {
 public:
  BusNotice(DbusLibrary& library, std::string address, int call_ms, Doorbell& bell)
      : library_(library), address_(std::move(address)), call_ms_(call_ms), bell_(bell) {}

  bool open() override {
    dbus_ = library_.load();
    if (dbus_ == nullptr) {
      return false;
    }
    // No error is read, only whether a call worked: libdbus takes no DBusError then.
    connection_ = dbus_->connection_open_private(address_.c_str(), nullptr);
    if (connection_ == nullptr) {
      return false;
    }
    // A bus that goes away ends the alarm's notice, not the program.
    dbus_->connection_set_exit_on_disconnect(connection_, 0);
    // Hello said here rather than by dbus_bus_register(), which waits up to 25 s for a
    // bus that does not answer.
    const Message hello = message(dbus_->message_new_method_call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello"));
    if (!call(hello)) {
      close();
      return false;
    }
    return true;
  }

  // Shows `text`, in place of the notification shown when there is one.
  bool show(const worker::NoticeText& text) override {
    const Message notify = method("Notify");
    const Message reply =
        notify && append_notify(*dbus_, notify.get(), text, id_) ? call(notify) : message(nullptr);
    if (!reply || dbus_->message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &id_,
                                          DBUS_TYPE_INVALID) == 0) {
      id_ = 0;
    }
    return id_ != 0;
  }

  void close() override {
    // A server that does not answer leaves nothing more to try: the connection goes.
    if (id_ != 0) {
      if (const Message closing = method("CloseNotification")) {
        DBusMessageIter args;
        dbus_->message_iter_init_append(closing.get(), &args);
        if (dbus_->message_iter_append_basic(&args, DBUS_TYPE_UINT32, &id_) != 0) {
          static_cast<void>(call(closing));
        }
      }
      id_ = 0;
    }
    if (connection_ != nullptr) {
      dbus_->connection_close(connection_);
      dbus_->connection_unref(connection_);
      connection_ = nullptr;
    }
  }

  bool serve(worker::Time until) override { return bell_.wait(until) != worker::Woken::broken; }

 private:
  [[nodiscard]] Message message(DBusMessage* made) const { return {made, Unref{dbus_}}; }
  [[nodiscard]] Message method(const char* name) const {
    return message(dbus_->message_new_method_call(kService, kPath, kInterface, name));
  }
  // Sends `sent` and waits for the reply: null on any error, or when nothing was sent.
  Message call(const Message& sent) {
    if (!sent) {
      return message(nullptr);
    }
    return message(
        dbus_->connection_send_with_reply_and_block(connection_, sent.get(), call_ms_, nullptr));
  }

  DbusLibrary& library_;
  const std::string address_;
  const int call_ms_;
  Doorbell& bell_;
  // The thread's own, while it is open.
  const DbusFunctions* dbus_ = nullptr;
  DBusConnection* connection_ = nullptr;
  dbus_uint32_t id_ = 0;
};

}  // namespace

DesktopNotice::DesktopNotice(DbusLibrary& library, const std::string& address, Times times)
    : NoticeThread(worker::parts_of<Doorbell, BusNotice>(library, address, times.call_ms),
                   !address.empty(), std::chrono::milliseconds(times.end_wait_ms), start_thread) {}

}  // namespace platform
