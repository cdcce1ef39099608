#include "notice/desktop_notice.h"

#include <array>
#include <chrono>
#include <cstddef>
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

// Writes a message's arguments in order, into the container opened last. After a call
// that fails nothing more is written and `done` is false; what is still open then is
// abandoned when the writer goes, as libdbus asks of a message that is not finished.
class Arguments {
 public:
  Arguments(const DbusFunctions& dbus, DBusMessage* message) : dbus_(dbus) {
    dbus.message_iter_init_append(message, open_.data());
  }
  ~Arguments() {
    for (; depth_ > 0; --depth_) {
      dbus_.message_iter_abandon_container_if_open(&open_[depth_ - 1], &open_[depth_]);
    }
  }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  Arguments(Arguments&&) = delete;
  Arguments& operator=(Arguments&&) = delete;

  // libdbus takes a basic value by the address of a variable holding it.
  void add(int type, const void* value) {
    ok_ = ok_ && dbus_.message_iter_append_basic(&open_[depth_], type, value) != 0;
  }
  void add(const char* text) { add(DBUS_TYPE_STRING, static_cast<const void*>(&text)); }
  void open(int type, const char* signature) {
    ok_ =
        ok_ && depth_ + 1 < open_.size() &&
        dbus_.message_iter_open_container(&open_[depth_], type, signature, &open_[depth_ + 1]) != 0;
    depth_ += ok_ ? 1 : 0;
  }
  void close() {
    ok_ = ok_ && dbus_.message_iter_close_container(&open_[depth_ - 1], &open_[depth_]) != 0;
    depth_ -= ok_ ? 1 : 0;
  }
  [[nodiscard]] bool done() const { return ok_ && depth_ == 0; }

 private:
  const DbusFunctions& dbus_;
  // The message's, then each container open in it: Notify's deepest is an a{sv}'s
  // entry's variant.
  std::array<DBusMessageIter, 4> open_{};
  std::size_t depth_ = 0;
  bool ok_ = true;
};

// One entry of the hints, a{sv}: `name`, and a variant of `signature` holding `value`.
void add_hint(Arguments& hints, const char* name, const char* signature, int type,
              const void* value) {
  hints.open(DBUS_TYPE_DICT_ENTRY, nullptr);
  hints.add(name);
  hints.open(DBUS_TYPE_VARIANT, signature);
  hints.add(type, value);
  hints.close();
  hints.close();
}

// The arguments of Notify: susssasa{sv}i.
bool add_notify(const DbusFunctions& dbus, DBusMessage* message, const worker::NoticeText& text,
                std::uint32_t replaces) {
  // Critical for the low alarm: servers keep it until it is closed, over fullscreen windows.
  const unsigned char urgency = text.low ? 2 : 1;
  const char* icon = text.low ? "battery-caution" : "battery-full-charging";
  // Never expires: it goes when the alarm does.
  const dbus_int32_t expire_timeout = 0;

  Arguments args(dbus, message);
  args.add(kAppName);
  args.add(DBUS_TYPE_UINT32, &replaces);
  args.add(icon);
  args.add(text.title.c_str());
  args.add(text.body.c_str());
  args.open(DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING);  // no actions
  args.close();
  args.open(DBUS_TYPE_ARRAY, "{sv}");
  add_hint(args, "urgency", DBUS_TYPE_BYTE_AS_STRING, DBUS_TYPE_BYTE, &urgency);
  add_hint(args, "image-path", DBUS_TYPE_STRING_AS_STRING, DBUS_TYPE_STRING,
           static_cast<const void*>(&icon));
  args.close();
  args.add(DBUS_TYPE_INT32, &expire_timeout);
  return args.done();
}

// A message, unreferenced when it goes.
struct Unref {
  const DbusFunctions* dbus;
  void operator()(DBusMessage* message) const { dbus->message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, Unref>;

// The freedesktop notification server (org.freedesktop.Notifications) on the session
// bus, through libdbus: a private connection for each alarm, every call on it waiting
// at most `call`. The thread serves by waiting on its doorbell: the bus is only spoken
// to when there is word to pass on.
class DbusBackend final : public worker::NoticeBackend {
 public:
  DbusBackend(DbusLibrary& library, std::string address, std::chrono::milliseconds call,
              Doorbell& bell)
      : library_(library),
        address_(std::move(address)),
        call_ms_(static_cast<int>(call.count())),
        bell_(bell) {}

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
        notify && add_notify(*dbus_, notify.get(), text, id_) ? call(notify) : message(nullptr);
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
        Arguments args(*dbus_, closing.get());
        args.add(DBUS_TYPE_UINT32, &id_);
        if (args.done()) {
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
    : NoticeThread(worker::parts_of<Doorbell, DbusBackend>(library, address, times.call),
                   !address.empty(), times.end_wait, start_thread) {}

}  // namespace platform
