#pragma once

#include "notice/taskbar.h"
#include "seam/services.h"
#include "worker/notice_thread.h"

namespace platform {

// The alarm's warning in the taskbar, on a notice thread: a balloon from a tray icon
// of the program's own, and the console's taskbar button flashing while its window is
// not in front. Both exist only while an alarm is on.
//
// The thread owns the hidden window the icon's messages go to, and makes every
// call to the shell, so a shell that hangs cannot hold up the cycle. Every call that
// fails leaves that part out: no tray, no balloon; no window, no flashing.
class TaskbarNotice final : public worker::NoticeThread, public EndCleanup {
 public:
  explicit TaskbarNotice(Taskbar& taskbar);

  // The process is ending: the notice is taken away, within kEndWaitMs, and none is
  // shown again. Safe from any thread.
  void clean_up() noexcept override { end(); }

  // The icon's number among the window's icons.
  static constexpr UINT kIconId = 1;
  // How long the end waits for the shell before it lets the process go regardless.
  static constexpr DWORD kEndWaitMs = 2000;
};

}  // namespace platform
