#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "console_events.h"
#include "seam/services.h"
#include "taskbar.h"

namespace platform {

// The alarm's warning in the taskbar: a balloon from a tray icon of the program's own,
// and the console window's taskbar button flashing while the window is not in front.
// Both exist only while an alarm is on.
//
// The shell is worked by a thread of the notice's own, which lives as long as the
// alarm and owns the hidden window the icon's messages go to. The caller only leaves
// word for it and never waits on it, so a shell that hangs cannot hold up the cycle.
// Every call that fails leaves that part out, silently: no tray, no balloon; no
// window, no flashing.
class TaskbarNotice final : public Notifier, public EndCleanup {
 public:
  explicit TaskbarNotice(Taskbar& taskbar);
  // Takes the notice away, waiting at most kEndWaitMs for the thread to do it.
  ~TaskbarNotice() override;
  TaskbarNotice(const TaskbarNotice&) = delete;
  TaskbarNotice& operator=(const TaskbarNotice&) = delete;

  void show(std::string_view title, std::string_view body, bool low) override;
  void withdraw() override;
  // The process is ending: the notice is taken away, within kEndWaitMs, and none is
  // shown again. Safe from any thread.
  void clean_up() override;

  // The icon's number among the window's icons.
  static constexpr UINT kIconId = 1;
  // How long the end waits for the shell before it lets the process go regardless.
  static constexpr DWORD kEndWaitMs = 2000;
  // The shell's limits for a balloon's title and text, and a tip, the final 0 included.
  static constexpr std::size_t kTitleSize = 64;
  static constexpr std::size_t kBodySize = 256;
  static constexpr std::size_t kTipSize = 128;

  // What the thread is asked to show.
  struct Wanted {
    bool on = false;
    bool low = false;
    unsigned serial = 0;  // one more for each change
    std::array<wchar_t, kTitleSize> title{};
    std::array<wchar_t, kBodySize> body{};
  };

 private:
  // Between the caller and the thread; on the heap, so that a thread that will not end
  // can keep it.
  struct Shared {
    explicit Shared(Taskbar& shell);
    ~Shared();
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    Taskbar& taskbar;
    HANDLE wake;  // set for each change of `wanted`
    std::mutex lock;
    // Under the lock:
    Wanted wanted;
    HANDLE thread = nullptr;
    bool serving = false;  // the thread still reads `wanted`
    bool ending = false;
  };

  static DWORD WINAPI run(void* shared_state);
  // Asks the thread to take the notice away and end; the thread to wait for, if any.
  HANDLE stop(bool ending);

  std::unique_ptr<Shared> shared_;
};

}  // namespace platform
