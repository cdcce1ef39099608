#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "notification_bus.h"
#include "seam/services.h"

namespace platform {

class DbusLibrary;

// The alarm's notice as a freedesktop notification. The bus work is done by a worker
// thread that lives from an alarm's start to the notification's removal, so a bus or a
// server that is slow or never answers never holds up the cycle: `show` and `withdraw`
// only hand the worker what is wanted. No bus, no server, or an error from either
// means no notification for the rest of that alarm, and no retry.
//
// However the program ends, the end path (leaving::close_notice) wakes the worker and
// waits up to `end_wait_ms` for it to take the notification away.
class DesktopNotice final : public Notifier {
 public:
  struct Times {
    int call_ms;      // the longest wait for one answer of the bus or the server
    int end_wait_ms;  // how long the end waits for the notification to go
  };

  // `address`: the session bus's, empty when there is none.
  DesktopNotice(DbusLibrary& library, std::string address, Times times);
  ~DesktopNotice() override;
  DesktopNotice(const DesktopNotice&) = delete;
  DesktopNotice& operator=(const DesktopNotice&) = delete;

  void show(std::string_view title, std::string_view body, bool low) override;
  void withdraw() override;

 private:
  // Under `mutex_`: false when no worker could be started.
  bool start_worker();
  // How a worker's time ended: with `failed`, alarm number `alarm` could not be shown.
  struct Outcome {
    bool failed;
    std::uint64_t alarm;
  };
  void work();
  // Connects, and serves until the notification is withdrawn or the program ends.
  Outcome attempt();
  Outcome serve(NotificationBus& bus);
  // The worker's end, its connection gone.
  void finish(Outcome outcome);
  // The worker's wait for a change of what is wanted or for the end; false on an error.
  [[nodiscard]] bool wait_for_news() const;
  void wake() const;

  DbusLibrary& library_;
  const std::string address_;
  const Times times_;
  // The worker's wake-up, also written by the end path; created with the first alarm.
  int wake_fd_ = -1;
  int done_fd_[2] = {-1, -1};

  std::mutex mutex_;
  // What the main thread wants, under `mutex_`; `generation_` counts each change.
  NoticeText wanted_;
  bool wanted_shown_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t alarm_ = 0;         // counts the alarms' starts
  std::uint64_t failed_alarm_ = 0;  // the last alarm whose notification could not be shown
  bool running_ = false;            // a worker owns the bus work
  std::thread worker_;
};

}  // namespace platform
