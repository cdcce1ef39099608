#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "seam/services.h"
#include "seam/worker_thread.h"

namespace monitor {

// What one notice says.
struct NoticeText {
  std::string title;
  std::string body;
  bool low = false;  // urgent: the charge is under the floor on battery
};

// Where a notice is shown (the session bus's notification server, the taskbar), and
// how the worker's thread is woken. The worker calls `open`, `show`, `close` and
// `wait` on its own thread, one at a time; `wake`, `finished` and `wait_finished`
// may come from any thread, and from a signal handler where the platform ends the
// process from one: there they must be async-signal-safe.
class NoticeBackend {
 public:
  virtual ~NoticeBackend() = default;
  // From the caller, before a thread is started for a notice: false when there is
  // nowhere to show one at all (no bus), and no thread is worth starting.
  virtual bool ready() = 0;
  // Gets ready to show a notice (connects, makes a window); false when it cannot, and
  // then it holds nothing.
  virtual bool open() = 0;
  // Shows `text`, or changes the notice shown in place; false when it failed.
  virtual bool show(const NoticeText& text) = 0;
  // Takes the notice shown, if any, away and lets go of what `open` took.
  virtual void close() = 0;
  // Returns once woken (a wake before the call counts); false when it cannot wait.
  virtual bool wait() = 0;
  virtual void wake() = 0;
  // Word from the thread that it is done, its notice taken away: set by `finished`,
  // cleared by `unfinished` before each thread starts.
  virtual void unfinished() = 0;
  virtual void finished() = 0;
  // True once `finished` came, waiting for it at most `ms`.
  virtual bool wait_finished(int ms) = 0;
};

// The alarm's notice, worked by a thread of its own so that a backend that is slow or
// never answers holds up no cycle: `show` and `withdraw` leave word, and the thread
// shows the latest word it finds. The thread lives from an alarm's start until its
// notice has been taken away; a new alarm while it is still being taken away is shown
// by the same thread once it has been. Whether to try again after a failure is the
// caller's choice (`failed`).
//
// However the process ends, `end` takes the notice away, waiting at most `end_wait`,
// and no notice is shown after it. `end` takes no lock, for it may be called from a
// signal handler that interrupted a call holding one.
class NoticeWorker : public platform::Notifier {
 public:
  // Who moves the notice on, under one lock, one function per move; `ended` alone is
  // set without it, by `end`, and is never left.
  enum class State : std::uint8_t {
    idle,         // no thread, nothing shown
    showing,      // the thread shows the latest notice wanted, or waits for a new one
    withdrawing,  // the thread takes the notice away, then ends unless one is wanted again
    failed,       // the backend failed, and the thread ended: nothing is shown
    ended,        // the process is ending: nothing is shown again
  };

  NoticeWorker(std::unique_ptr<NoticeBackend> backend, std::chrono::milliseconds end_wait,
               platform::StartThread start);
  // Ends as `end` does; a thread still inside its backend after that is left to it.
  ~NoticeWorker() override;
  NoticeWorker(const NoticeWorker&) = delete;
  NoticeWorker& operator=(const NoticeWorker&) = delete;
  NoticeWorker(NoticeWorker&&) = delete;
  NoticeWorker& operator=(NoticeWorker&&) = delete;

  void show(std::string_view title, std::string_view body, bool low) override;
  void withdraw() override;
  [[nodiscard]] bool failed() const override;

  // The process is ending: the notice is taken away, waiting at most `end_wait` for the
  // thread, and none is shown again. Async-signal-safe where the backend's `wake` and
  // `wait_finished` are.
  void end() noexcept;

  [[nodiscard]] State state() const;

 private:
  struct Shared;
  // The caller's moves.
  void launch(std::unique_lock<std::mutex>& lock);

  // The thread holds the shared part too: one stuck in its backend at the end keeps it.
  std::shared_ptr<Shared> shared_;
  platform::WorkerThread thread_;
};

}  // namespace monitor
