/*
 * Keeps what the caller wants shown under one mutex, and a worker thread compares it with what it
 * last sent. Each change raises a generation number and, while a worker runs, writes an eventfd
 * that ends its sleep in poll. Changes made during a bus call merge, since only the latest text is
 * kept. The flag for a running worker decides whether a new alarm wakes one or starts one.
 */
#include "desktop_notice.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include "dbus_library.h"
#include "device_thread.h"
#include "leaving.h"

namespace platform {

DesktopNotice::DesktopNotice(DbusLibrary& library, std::string address, Times times)
    : library_(library), address_(std::move(address)), times_(times) {}

DesktopNotice::~DesktopNotice() {
  {
    const std::lock_guard lock(mutex_);
    wanted_shown_ = false;
    ++generation_;
    if (running_) {
      wake();
    }
  }
  // Joined with the lock released, because the worker takes it in finish before it can return.
  if (worker_.joinable()) {
    worker_.join();
  }
  if (wake_fd_ >= 0) {
    leaving::note_notice(-1, -1, 0);
    ::close(wake_fd_);
    ::close(done_fd_[0]);
    ::close(done_fd_[1]);
  }
}

void DesktopNotice::show(std::string_view title, std::string_view body, bool low) {
  const std::lock_guard lock(mutex_);
  // Only a change from withdrawn to shown starts an alarm: show, show, withdraw, show counts 1, 1,
  // 1, 2. The first is 1, so it never equals the initial failed_alarm_ of 0.
  if (!wanted_shown_) {
    ++alarm_;
  }
  wanted_.title = title;
  wanted_.body = body;
  wanted_.low = low;
  wanted_shown_ = true;
  ++generation_;
  if (running_) {
    wake();
    return;
  }
  // At most one attempt an alarm; with no bus at all, none.
  if (failed_alarm_ == alarm_ || address_.empty()) {
    failed_alarm_ = alarm_;
    return;
  }
  if (!start_worker()) {
    failed_alarm_ = alarm_;
  }
}

void DesktopNotice::withdraw() {
  const std::lock_guard lock(mutex_);
  if (!wanted_shown_) {
    return;
  }
  wanted_shown_ = false;
  ++generation_;
  if (running_) {
    wake();
  }
}

bool DesktopNotice::start_worker() {
  if (wake_fd_ < 0) {
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
      return false;
    }
    if (pipe2(done_fd_, O_CLOEXEC | O_NONBLOCK) != 0) {
      ::close(wake);
      return false;
    }
    // Set only once the pipe exists too: the destructor takes a valid wake_fd_ to mean that all
    // three descriptors are open.
    wake_fd_ = wake;
    leaving::note_notice(wake_fd_, done_fd_[0], times_.end_wait_ms);
  }
  // The last worker has said it is done under the lock held here: it is returning.
  if (worker_.joinable()) {
    worker_.join();
  }
  running_ = true;
  leaving::note_notice_active(true);
  try {
    worker_ = start_device_thread([this] { work(); });
  } catch (const std::system_error&) {
    // Left set, it would make every later show wake a worker that does not exist.
    running_ = false;
    leaving::note_notice_active(false);
    return false;
  }
  return true;
}

void DesktopNotice::work() { finish(attempt()); }

DesktopNotice::Outcome DesktopNotice::attempt() {
  std::uint64_t alarm = 0;
  {
    const std::lock_guard lock(mutex_);
    alarm = alarm_;
  }
  const DbusFunctions* dbus = library_.load();
  if (dbus == nullptr) {
    return {true, alarm};
  }
  NotificationBus bus(*dbus, times_.call_ms);
  if (!bus.connect(address_.c_str())) {
    return {true, alarm};
  }
  return serve(bus);
}

// `id` is 0 while nothing is shown, and `sent` is the generation last delivered. If generation 1
// is being sent and two more shows arrive, the next pass finds 3 against 1 and sends once, with
// the newest text and the same id.
DesktopNotice::Outcome DesktopNotice::serve(NotificationBus& bus) {
  std::uint32_t id = 0;
  std::uint64_t sent = 0;
  for (;;) {
    if (leaving::notice_ending()) {
      if (id != 0) {
        bus.close(id);
      }
      return {false, 0};
    }
    std::unique_lock lock(mutex_);
    const std::uint64_t alarm = alarm_;
    if (wanted_shown_ && generation_ != sent) {
      const NoticeText text = wanted_;
      const std::uint64_t generation = generation_;
      // The bus call can block, and show and withdraw must not wait for the mutex that long.
      lock.unlock();
      id = bus.notify(text, id);
      if (id == 0) {
        return {true, alarm};
      }
      sent = generation;
      continue;
    }
    if (!wanted_shown_ && id != 0) {
      lock.unlock();
      // A server that does not answer leaves nothing more to try: the connection goes.
      bus.close(id);
      id = 0;
      continue;
    }
    if (!wanted_shown_) {
      return {false, 0};
    }
    // A wake given between this unlock and the poll stays in the eventfd's count, so the wait
    // returns at once.
    lock.unlock();
    if (!wait_for_news()) {
      if (id != 0) {
        bus.close(id);
      }
      return {true, alarm};
    }
  }
}

void DesktopNotice::finish(Outcome outcome) {
  {
    const std::lock_guard lock(mutex_);
    if (outcome.failed) {
      failed_alarm_ = outcome.alarm;
    }
    running_ = false;
    leaving::note_notice_active(false);
  }
  // An end that came meanwhile waits to hear that nothing is left shown.
  if (leaving::notice_ending()) {
    const char gone = 1;
    while (::write(done_fd_[1], &gone, 1) < 0 && errno == EINTR) {
    }
  }
}

bool DesktopNotice::wait_for_news() const {
  pollfd wake{wake_fd_, POLLIN, 0};
  while (poll(&wake, 1, -1) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  // One read resets the count, so several wakes lead to one fresh look at the state.
  std::uint64_t count = 0;
  return ::read(wake_fd_, &count, sizeof count) == sizeof count || errno == EAGAIN;
}

void DesktopNotice::wake() const {
  const std::uint64_t one = 1;
  // Fails only when the count is full, and then the worker is awake anyway.
  while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
