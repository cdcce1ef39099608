#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "seam/services.h"
#include "worker/library_thread.h"

namespace worker {

// What one notice says.
struct NoticeText {
  std::string title;
  std::string body;
  bool low = false;  // urgent: the charge is under the floor on battery
  bool operator==(const NoticeText&) const = default;
};

// Where a notice is shown (the session bus's notification server, the taskbar).
class NoticeBackend : public Backend<NoticeText> {
 public:
  // Shows `text`, or changes the notice shown in place; false when it failed.
  virtual bool show(const NoticeText& text) = 0;
  bool carry_out(const NoticeText& text) final { return show(text); }
  // `close` takes the notice shown, if any, away and lets go of what `open` took.
};

// What a notice asks of its thread: the caller leaves word and never waits; the library
// is kept while the alarm is on; after a failure nothing is tried until the withdraw,
// one try per alarm. How long the end waits is each platform's.
constexpr Rules notice_rules(std::chrono::milliseconds end_wait) {
  return {.answer = std::chrono::milliseconds(0),
          .let_go = kNever,
          .reopen = false,
          .end_wait = end_wait};
}

// The alarm's notice on a thread of its own, so that a backend that is slow or never
// answers holds up no cycle: `show` and `withdraw` leave word and return, and the
// thread shows the latest word it finds. A new alarm while the last notice is being
// taken away is shown by the same thread once it has been.
//
// As the end's clean-up, however the process ends, it takes the notice away, waiting
// at most `end_wait`, and no notice is shown after it; it is async-signal-safe where the
// bells are.
class NoticeThread : public platform::Notifier, public platform::EndCleanup {
 public:
  // `anywhere`: false when there is nowhere to show a notice (no bus), and then no
  // thread is started at all.
  NoticeThread(Parts<NoticeText> parts, bool anywhere, std::chrono::milliseconds end_wait,
               StartThread start, std::shared_ptr<const Clock> clock = steady_clock())
      : thread_(std::move(parts), notice_rules(end_wait), std::move(clock), start),
        anywhere_(anywhere) {}

  void show(std::string_view title, std::string_view body, bool low) override {
    if (anywhere_) {
      thread_.ask(NoticeText{std::string(title), std::string(body), low});
    }
  }
  void withdraw() override { thread_.close(); }
  [[nodiscard]] bool failed() const override {
    return !anywhere_ || thread_.state() == State::failed;
  }
  void clean_up() noexcept override { thread_.end(); }

  [[nodiscard]] State state() const { return thread_.state(); }

 private:
  LibraryThread<NoticeText> thread_;
  const bool anywhere_;
};

}  // namespace worker
