#include "notice/desktop_notice.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "common/device_thread.h"
#include "common/wake_up.h"
#include "notice/dbus_library.h"
#include "notice/notification_bus.h"

namespace platform {

namespace {

// Async-signal-safe: the end may write it from a signal handler.
void put(int fd, const void* bytes, std::size_t size) {
  while (::write(fd, bytes, size) < 0 && errno == EINTR) {
  }
}

long long now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
}

// The session bus's notification server as the worker's backend. The worker's thread is
// woken through an eventfd and says it is done through a pipe, both made with the first
// alarm: a signal handler can write the one and wait on the other.
class BusNotice final : public monitor::NoticeBackend {
 public:
  BusNotice(DbusLibrary& library, std::string address, int call_ms)
      : library_(library), address_(std::move(address)), call_ms_(call_ms) {}
  ~BusNotice() override {
    for (const int fd : done_fd_) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  BusNotice(const BusNotice&) = delete;
  BusNotice& operator=(const BusNotice&) = delete;
  BusNotice(BusNotice&&) = delete;
  BusNotice& operator=(BusNotice&&) = delete;

  bool ready() override {
    if (address_.empty()) {
      return false;
    }
    if (wake_.has_value()) {
      return true;
    }
    if (!wake_.emplace().made() || pipe2(done_fd_, O_CLOEXEC | O_NONBLOCK) != 0) {
      wake_.reset();
      return false;
    }
    return true;
  }

  bool open() override {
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

  bool show(const monitor::NoticeText& text) override {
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

  bool wait() override { return wake_->wait(); }

  // Also from the end, before any notice was ready: there is no thread to wake then.
  void wake() override {
    if (wake_.has_value()) {
      wake_->give();
    }
  }

  void unfinished() override {
    char drained[16];
    while (::read(done_fd_[0], drained, sizeof drained) > 0) {
    }
  }

  void finished() override {
    const char done = 1;
    put(done_fd_[1], &done, 1);
  }

  bool wait_finished(int ms) override {
    const long long deadline_ms = now_ms() + ms;
    pollfd done{done_fd_[0], POLLIN, 0};
    for (;;) {
      const long long left_ms = deadline_ms - now_ms();
      // Interrupted, it waits again for what is left; the pipe is left as it is, so that
      // a later wait hears the same word.
      const int ready = poll(&done, 1, static_cast<int>(left_ms > 0 ? left_ms : 0));
      if (ready >= 0 || errno != EINTR) {
        return ready > 0;
      }
    }
  }

 private:
  DbusLibrary& library_;
  const std::string address_;
  const int call_ms_;
  std::optional<WakeUp> wake_;  // made with the pipe, for the first notice
  int done_fd_[2] = {-1, -1};
  // The thread's own, while it is open.
  std::optional<NotificationBus> bus_;
  std::uint32_t id_ = 0;
};

}  // namespace

DesktopNotice::DesktopNotice(DbusLibrary& library, std::string address, Times times)
    : NoticeWorker(std::make_unique<BusNotice>(library, std::move(address), times.call_ms),
                   std::chrono::milliseconds(times.end_wait_ms), start_device_thread) {}

}  // namespace platform
