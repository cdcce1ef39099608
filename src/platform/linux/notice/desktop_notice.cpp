#include "notice/desktop_notice.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "common/doorbell.h"
#include "common/start_thread.h"
#include "notice/dbus_library.h"
#include "notice/notification_bus.h"

namespace platform {

namespace {

// The session bus's notification server as the thread's backend. The thread serves by
// waiting on its doorbell: the bus is only spoken to when there is word to pass on.
class BusNotice final : public worker::NoticeBackend {
 public:
  BusNotice(DbusLibrary& library, std::string address, int call_ms, Doorbell& bell)
      : library_(library), address_(std::move(address)), call_ms_(call_ms), bell_(bell) {}

  bool open() override {
    if (!bell_.made()) {
      return false;
    }
    const DbusFunctions* dbus = library_.load();
    if (dbus == nullptr) {
      return false;
    }
    bus_.emplace(*dbus, call_ms_);
    if (!bus_->connect(address_.c_str())) {
      bus_.reset();
      return false;
    }
    id_ = 0;
    return true;
  }

  bool show(const worker::NoticeText& text) override {
    id_ = bus_->notify(text, id_);
    return id_ != 0;
  }

  void close() override {
    // A server that does not answer leaves nothing more to try: the connection goes.
    if (id_ != 0) {
      static_cast<void>(bus_->close(id_));
      id_ = 0;
    }
    bus_.reset();
  }

  bool serve(worker::Time until) override { return bell_.wait(until) != worker::Woken::broken; }

 private:
  DbusLibrary& library_;
  const std::string address_;
  const int call_ms_;
  Doorbell& bell_;
  // The thread's own, while it is open.
  std::optional<NotificationBus> bus_;
  std::uint32_t id_ = 0;
};

worker::Parts<worker::NoticeText> bus_notice(DbusLibrary& library, std::string address,
                                             int call_ms) {
  auto wake = std::make_unique<Doorbell>();
  auto backend = std::make_unique<BusNotice>(library, std::move(address), call_ms, *wake);
  return {std::move(wake), std::make_unique<Doorbell>(), std::move(backend)};
}

}  // namespace

DesktopNotice::DesktopNotice(DbusLibrary& library, const std::string& address, Times times)
    : NoticeThread(bus_notice(library, address, times.call_ms), !address.empty(),
                   std::chrono::milliseconds(times.end_wait_ms), start_thread) {}

}  // namespace platform
