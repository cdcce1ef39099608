#pragma once

// The narrow seam between the program and its platform. Each service has one
// implementation per platform, in its own source file; the build picks the set.

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "power_record.h"
#include "seam/cells.h"

namespace platform {

// The power status query.
class PowerStatus {
 public:
  virtual ~PowerStatus() = default;
  // Fills `status`; false when the query failed and `status` means nothing.
  virtual bool GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) = 0;
};

// What a screen did with a frame.
enum class Shown : std::uint8_t {
  ok,      // the screen now shows the frame
  lost,    // some output was not taken; the screen's contents are unknown
  failed,  // an output error is pending
};

// The visible console window.
class Screen {
 public:
  virtual ~Screen() = default;
  // The window's size now. The first call is the measurement at set-up.
  virtual console::Size measure() = 0;
  // The colour found at set-up, as a TEXTATTR byte.
  [[nodiscard]] virtual std::uint8_t found_attr() const = 0;
  // True once after each change of the window's size.
  virtual bool resized() = 0;
  // Brings the screen up to `frame`: `changed` lists every cell that differs from
  // what it shows. With `repaint`, its contents are unknown and `changed` covers all.
  virtual Shown show(const console::Frame& frame, std::span<const console::Stretch> changed,
                     bool repaint) = 0;
};

// The fixed-length beep: returns after `ms`, or at once for a frequency it cannot play.
class Beeper {
 public:
  virtual ~Beeper() = default;
  virtual void beep(unsigned hz, unsigned ms) = 0;
};

// The alarm's warning where the user looks when the window is minimised or the sound
// muted: a desktop notification, a taskbar balloon. Best effort: a desktop that cannot
// show it shows nothing, and no call may hold up the cycle.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows the notice, or changes the one shown in place. `low`: the charge is under
  // the floor on battery (urgent); otherwise it is over the ceiling on mains.
  virtual void show(std::string_view title, std::string_view body, bool low) = 0;
  // Takes the notice away; nothing when none is shown.
  virtual void withdraw() = 0;
  // True once the notice asked for since the last `withdraw` could not be shown (no
  // bus, no server): a `show` would try again, which is the caller's to decide.
  [[nodiscard]] virtual bool failed() const = 0;
};

// Blocks the calling thread, and tells the time the waits are measured on.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual void sleep(unsigned ms) = 0;
  // Milliseconds from an arbitrary start, never going back.
  [[nodiscard]] virtual std::uint64_t now_ms() const = 0;
};

// What must be undone before the process ends, whatever ends it: called once, from
// wherever the end comes (a signal's handler, the console's control thread) or from
// the program's own exit, so async-signal-safe, and it never throws.
class EndCleanup {
 public:
  virtual ~EndCleanup() = default;
  virtual void clean_up() noexcept = 0;
};

// The clean-up an end runs: whichever end comes first takes it, so it runs once.
class CleanupOnce {
 public:
  void set(EndCleanup* cleanup) noexcept { cleanup_.store(cleanup); }
  void run() noexcept {
    EndCleanup* const cleanup = cleanup_.exchange(nullptr);
    if (cleanup != nullptr) {
      cleanup->clean_up();
    }
  }

 private:
  // A signal's handler may run it: only a lock-free exchange is safe there.
  static_assert(std::atomic<EndCleanup*>::is_always_lock_free);
  std::atomic<EndCleanup*> cleanup_{nullptr};
};

// How the process ends when the program itself ends it.
class Ending {
 public:
  virtual ~Ending() = default;
  // Reports `why` on standard error and ends the process with `status`, leaving the
  // console as it was found.
  [[noreturn]] virtual void exit(int status, const char* why) = 0;
};

}  // namespace platform
